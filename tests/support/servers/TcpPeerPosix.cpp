// The scripted TCP peer's sockets on Linux.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "support/servers/SocketAddress.h"
#include "support/servers/TcpPeer.h"

namespace {

// Readable (or closed) within timeoutMs.
bool Readable(int fd, int timeoutMs) {
  // A hang-up or error also makes poll() return above 0, so a closed connection counts as readable
  // and the next call finds out which it is. A timeout gives 0, a failed poll -1: both false.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) > 0;
}

}  // namespace

int ListenTcp(const std::string& address, int& port) {
  SocketAddress local = SocketAddressOf(address, port);
  // Not an address would listen on every address of the machine.
  if (!local) throw std::runtime_error("not an IPv4 or IPv6 address: " + address);
  const int fd = ::socket(local.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("no TCP socket for " + address);
  if (::bind(fd, local.Get(), static_cast<socklen_t>(local.Length)) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on " + address);
  }
  // With port 0 the system chose the port at bind, so the bound address is read back over local
  // and only its port is kept.
  socklen_t length = sizeof local.Storage;
  ::getsockname(fd, local.Get(), &length);
  TextOf(local.Storage, port);
  return fd;
}

int AcceptTcp(int listener, int timeoutMs) {
  if (!Readable(listener, timeoutMs)) return -1;
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

long ReceiveTcp(int socket, char* into, std::size_t count, int timeoutMs) {
  if (!Readable(socket, timeoutMs)) return -1;
  // MSG_DONTWAIT keeps a receive from blocking past timeoutMs should the data poll() reported be
  // gone.
  const ssize_t got = ::recv(socket, into, count, MSG_DONTWAIT);
  // Passing conditions give -1, so callers keep waiting; other errors, a reset among them, count
  // as closed.
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : 0;
  return static_cast<long>(got);
}

bool SendTcp(int socket, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would by
    // default end the whole test process. If 4 of 10 bytes go, the next round sends 6 from offset
    // 4.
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
