// The senders the client fuzz targets queue datagrams from, for a server of
// either family: the server, the server's address on another port, and
// another address. Each is a UDP socket bound on loopback for the whole
// fuzzing run.
//
// An IPv4 server is on 127.0.0.1 with a stranger on 127.0.0.2; an IPv6
// server is on ::1, and its stranger is 127.0.0.1, the other family's
// loopback address (the fuzz targets run outside a network namespace of
// their own, where ::1 is the one IPv6 address they may use). The client's
// one socket takes datagrams of both families, so each sender sends to the
// client's port at the loopback address of its own family.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzz {

enum Family { kIPv4 = 0, kIPv6 = 1 };

// The socket address of a loopback address text of either family.
inline socklen_t AddressOf(const char* address, int port, sockaddr_storage& to) {
  to = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
  if (::inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    return sizeof *v4;
  }
  if (::inet_pton(AF_INET6, address, &v6->sin6_addr) != 1) std::abort();
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(static_cast<std::uint16_t>(port));
  return sizeof *v6;
}

inline int Bind(const char* address, int& port) {
  sockaddr_storage local{};
  socklen_t length = AddressOf(address, 0, local);
  const int fd = ::socket(local.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0) std::abort();
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  port = ntohs(local.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(local).sin_port
                                          : reinterpret_cast<sockaddr_in6&>(local).sin6_port);
  return fd;
}

// Reads away what the client sent, so that no socket fills up over a run.
inline void Drain(int fd) {
  char buffer[70000];
  while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
  }
}

struct Servers {
  static constexpr const char* kAddress[2][3] = {{"127.0.0.1", "127.0.0.1", "127.0.0.2"},
                                                 {"::1", "::1", "127.0.0.1"}};
  int Port[2][3] = {};
  int Fd[2][3] = {};
  Servers() {
    for (int f = 0; f < 2; ++f)
      for (int s = 0; s < 3; ++s) Fd[f][s] = Bind(kAddress[f][s], Port[f][s]);
  }
  // The server's address (the host text the client is given).
  static const char* Server(Family family) { return kAddress[family][0]; }
  // Sends from sender 0 (the server), 1 (its address, another port) or 2
  // (another address) of the family to the client at clientPort.
  void SendToClient(Family family, int sender, int clientPort, const void* data,
                    std::size_t size) const {
    const bool v4 = kAddress[family][sender][0] != ':';
    sockaddr_storage to{};
    const socklen_t length = AddressOf(v4 ? "127.0.0.1" : "::1", clientPort, to);
    ::sendto(Fd[family][sender], data, size, 0, reinterpret_cast<sockaddr*>(&to), length);
  }
  void DrainAll() const {
    for (const auto& family : Fd)
      for (const int fd : family) Drain(fd);
  }
};

}  // namespace fuzz
