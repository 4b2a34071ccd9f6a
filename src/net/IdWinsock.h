// Winsock 2 as the Windows build uses it: WS2_32.DLL is loaded at run time
// (IdStackStart), not imported, and each function is bound by name at its
// first use. A function that cannot be bound raises EIdWS2StubError "Error on
// call Winsock2 library function <name>: <system text>". Windows only.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>
#include <cstdint>

namespace ws2 {

int WSAGetLastError();
SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int shutdown(SOCKET s, int how);
int setsockopt(SOCKET s, int level, int name, const char* value, int length);
int bind(SOCKET s, const sockaddr* name, int length);
int connect(SOCKET s, const sockaddr* name, int length);
int send(SOCKET s, const char* buffer, int length, int flags);
int sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int toLength);
int recv(SOCKET s, char* buffer, int length, int flags);
int getsockopt(SOCKET s, int level, int name, char* value, int* length);
int ioctlsocket(SOCKET s, long command, u_long* argument);
int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength);
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, timeval* timeout);
int getsockname(SOCKET s, sockaddr* name, int* length);
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result);
void freeaddrinfo(addrinfo* info);
// inet_pton and inet_ntop (Windows Vista and later), under names of our own:
// the system's headers make macros of theirs.
int TextToAddress(int family, const char* text, void* address);
const char* AddressToText(int family, const void* address, char* text, std::size_t size);

// Network byte order, written out so that they need no library function.
inline std::uint16_t HostToNet16(std::uint16_t v) {
  return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}
inline std::uint32_t HostToNet32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

}  // namespace ws2
