// The three senders the client fuzz targets queue datagrams from: the
// server, the server's address on another port, and another address. Each is
// a UDP socket bound on loopback for the whole fuzzing run.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace fuzz {

inline int Bind(const char* address, int& port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &sin.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) std::abort();
  socklen_t len = sizeof sin;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  port = ntohs(sin.sin_port);
  return fd;
}

// Reads away what the client sent, so that no socket fills up over a run.
inline void Drain(int fd) {
  char buffer[70000];
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
  }
}

struct Servers {
  int Port[3] = {};
  int Fd[3] = {};
  Servers() {
    Fd[0] = Bind("127.0.0.1", Port[0]);  // the server
    Fd[1] = Bind("127.0.0.1", Port[1]);  // the server's address, another port
    Fd[2] = Bind("127.0.0.2", Port[2]);  // somebody else
  }
  void DrainAll() const {
    for (const int fd : Fd) Drain(fd);
  }
};

}  // namespace fuzz
