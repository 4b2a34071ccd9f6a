// The per-system pieces of the test servers' launchers, for the Windows tests
// under Wine: the servers are Linux programs started through the broker
// (ChildProcessWin.cpp), probed here with Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

#include "support/servers/TestServers.h"

void MakeBindable(const std::string& address) {
  // The broker serves on 127.0.0.1 only; no Windows test asks for another.
  throw std::runtime_error("the Windows tests' servers listen on 127.0.0.1 only, not " + address);
}

std::string AskOnce(const std::string& address, int port, const std::string& request,
                    int timeoutMs) {
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return "";
  std::string answer;
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s != INVALID_SOCKET) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(port));
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    // Not connected: in.tftpd answers from a port of its own.
    if (::sendto(s, request.data(), static_cast<int>(request.size()), 0,
                 reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) == static_cast<int>(request.size())) {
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
  ::WSACleanup();
  return answer;
}
