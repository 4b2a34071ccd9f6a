// An endpoint as a socket address and back, for the UDP and the TCP sockets
// on Linux (IdSocketAddressWin.h: the same on Winsock).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "IdException.h"
#include "IdSocketErrors.h"
#include "IdSocketHandle.h"

// A socket address as the system fills it in or takes it: IPv6 (an IPv4
// endpoint IPv4-mapped, for a dual-stack socket) or IPv4.
union TSocketAddress {
  sockaddr Any;
  sockaddr_in V4;
  sockaddr_in6 V6;
};

inline TIdEndpoint EndpointOf(const TSocketAddress& address) {
  if (address.Any.sa_family == AF_INET)
    return {TIdAddress::IPv4(ntohl(address.V4.sin_addr.s_addr)), ntohs(address.V4.sin_port)};
  return {TIdAddress::IPv6(address.V6.sin6_addr.s6_addr), ntohs(address.V6.sin6_port)};
}

// Endpoint into Address, as an IPv6 socket address when asIPv6 (an IPv4
// endpoint IPv4-mapped), else as an IPv4 one, which only an IPv4 endpoint
// has (10047 for any other). Returns its length.
inline socklen_t SocketAddressOf(const TIdEndpoint& endpoint, bool asIPv6,
                                 TSocketAddress& address) {
  address = {};
  if (asIPv6) {
    address.V6.sin6_family = AF_INET6;
    address.V6.sin6_port = htons(endpoint.Port);
    std::memcpy(address.V6.sin6_addr.s6_addr, endpoint.Address.Bytes(), 16);
    return sizeof address.V6;
  }
  if (!endpoint.Address.IsIPv4()) throw EIdSocketError(Id_WSAEAFNOSUPPORT);
  address.V4.sin_family = AF_INET;
  address.V4.sin_port = htons(endpoint.Port);
  address.V4.sin_addr.s_addr = htonl(endpoint.Address.IPv4Address());
  return sizeof address.V4;
}
