// The per-system pieces of the test servers' launchers, for the Windows tests
// under Wine: the servers are Linux programs started through the broker
// (ChildProcessWin.cpp), probed here with Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

#include "support/servers/Isolation.h"
#include "support/servers/SocketAddress.h"
#include "support/servers/TestServers.h"

void MakeBindable(const std::string& address) {
  // The Windows tests' namespace is scripts/in-netns's: lo holds 127.0.0.1,
  // 127.0.0.2, ::1 and the tests' two unique local addresses, and nothing
  // can be added from in here.
  for (const char* held : {"127.0.0.2", kIsolatedIPv6[0], kIsolatedIPv6[1]})
    if (address == held) return;
  throw std::runtime_error(
      "the Windows tests' servers listen on the addresses of scripts/in-netns, not " + address);
}

std::string AskOnce(const std::string& address, int port, const std::string& request,
                    int timeoutMs) {
  StartWinsock();
  std::string answer;
  const SocketAddress to = SocketAddressOf(address, port);
  const SOCKET s = to ? ::socket(to.Family(), SOCK_DGRAM, IPPROTO_UDP) : INVALID_SOCKET;
  if (s != INVALID_SOCKET) {
    // Not connected: in.tftpd answers from a port of its own.
    if (::sendto(s, request.data(), static_cast<int>(request.size()), 0, to.Get(), to.Length) ==
        static_cast<int>(request.size())) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(s, &readable);
      timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
      if (::select(0, &readable, nullptr, nullptr, &tv) == 1) {
        char buffer[4096];
        const int n = ::recv(s, buffer, sizeof buffer, 0);
        if (n > 0) answer.assign(buffer, static_cast<std::size_t>(n));
      }
    }
    ::closesocket(s);
  }
  return answer;
}
