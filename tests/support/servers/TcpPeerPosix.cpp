// The scripted TCP peer's sockets on Linux.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "support/servers/TcpPeer.h"

namespace {

// Readable (or closed) within timeoutMs.
bool Readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) > 0;
}

}  // namespace

int ListenTcp(const std::string& address, int& port) {
  sockaddr_storage local{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&local);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&local);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v6;
  } else {
    // Not an address would listen on every address of the machine.
    throw std::runtime_error("not an IPv4 or IPv6 address: " + address);
  }
  const int fd = ::socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("no TCP socket for " + address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on " + address);
  }
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  port = ntohs(local.ss_family == AF_INET6 ? v6->sin6_port : v4->sin_port);
  return fd;
}

int AcceptTcp(int listener, int timeoutMs) {
  if (!Readable(listener, timeoutMs)) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

long ReceiveTcp(int socket, char* into, std::size_t count, int timeoutMs) {
  if (!Readable(socket, timeoutMs)) return -1;
  const ssize_t got = ::recv(socket, into, count, MSG_DONTWAIT);
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : 0;
  return static_cast<long>(got);
}

bool SendTcp(int socket, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void CloseTcp(int socket) { ::close(socket); }
