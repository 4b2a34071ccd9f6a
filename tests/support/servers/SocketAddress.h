// A test's address text as a socket address, and back, the same on every
// system: the scripted peers and the servers' probes all take an IPv4 or an
// IPv6 text and nothing else, since anything else bound or sent to would be
// every address of the machine or a lookup.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <string>

struct SocketAddress {
  sockaddr_storage Storage{};
  // The size of the address in Storage; 0 when the text was no address.
  int Length = 0;

  explicit operator bool() const { return Length != 0; }
  sockaddr* Get() { return reinterpret_cast<sockaddr*>(&Storage); }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&Storage); }
  int Family() const { return Storage.ss_family; }
};

// ip (IPv4 or IPv6 text) at port.
SocketAddress SocketAddressOf(const std::string& ip, int port);

// The address text of a socket address, and its port into port.
std::string TextOf(const sockaddr_storage& address, int& port);

#ifdef _WIN32
// Winsock stays up from the first socket to the end of the program: a
// server's port (FreeUdpPort) is asked for before any peer exists.
void StartWinsock();
#endif
