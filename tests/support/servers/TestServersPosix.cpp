// The per-system pieces of the test servers' launchers, for Linux.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/servers/Isolation.h"
#include "support/servers/SocketAddress.h"
#include "support/servers/TestServers.h"

// Puts an address on the loopback interface and probes a server with a single UDP datagram. A
// failed socket, send or wait gives "", just as silence does, so a caller can simply ask again.
void MakeBindable(const std::string& address) { AddLoopbackAddress(address); }

std::string AskOnce(const std::string& address, int port, const std::string& request,
                    int timeoutMs) {
  const SocketAddress to = SocketAddressOf(address, port);
  if (!to) return "";
  const int fd = ::socket(to.Family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  std::string answer;
  // Not connected: in.tftpd answers from a port of its own.
  if (::sendto(fd, request.data(), request.size(), 0, to.Get(),
               static_cast<socklen_t>(to.Length)) == static_cast<ssize_t>(request.size())) {
    pollfd p{fd, POLLIN, 0};
    // An unconnected socket is not told of an unreachable port, so a server that is not listening
    // yet costs the full timeoutMs.
    if (::poll(&p, 1, timeoutMs) == 1) {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // An empty datagram also ends as "", and one longer than 4096 bytes is cut to its first
      // 4096.
      if (n > 0) answer.assign(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}
