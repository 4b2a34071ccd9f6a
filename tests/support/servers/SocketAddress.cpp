/*
 * Turns address text and a port into a socket address and back, for the system socket code that
 * binds or reads back a port. Only numeric text is parsed, so no name is ever looked up, and the
 * address family follows from which parse succeeds.
 */
#include "support/servers/SocketAddress.h"

#ifndef _WIN32
#include <arpa/inet.h>
#endif

#include <cstdint>

SocketAddress SocketAddressOf(const std::string& ip, int port) {
  SocketAddress address;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.Storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.Storage);
  const auto wirePort = htons(static_cast<std::uint16_t>(port));
  // v4 and v6 view the same Storage. Text that neither parse takes, such as "localhost", leaves
  // Length 0, which callers must test before binding.
  if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = wirePort;
    address.Length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = wirePort;
    address.Length = sizeof *v6;
  }
  return address;
}

std::string TextOf(const sockaddr_storage& address, int& port) {
  char ip[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, ip, sizeof ip);
    port = ntohs(v6.sin6_port);
  } else {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, ip, sizeof ip);
    port = ntohs(v4.sin_port);
  }
  return ip;
}

#ifdef _WIN32
#include <stdexcept>

// The static runs WSAStartup once; a failed result is kept, so later calls throw too.
void StartWinsock() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("no Winsock");
}
#endif
