// The system's part of the network stack on Windows: WS2_32.DLL loaded at run
// time and started at version 2.2 when the first socket handle is made,
// cleaned up and unloaded at program end; its functions bound by name at
// their first use; the host lookup. WSAGetLastError's codes are already the
// codes our messages use (IdSocketErrors.h), so they pass through unchanged;
// the build checks below that the list agrees with Winsock's own constants.
#include <windows.h>

#include <string>
#include <vector>

#include "IdException.h"
#include "IdStack.h"
#include "IdWinsock.h"
#include "platform/SysError.h"

// Every code of our list is the code Winsock reports under that name.
#define TOLVANE_SOCKET_ERROR_SAME(Name, Code, Text) \
  static_assert(Id_##Name == Name, #Name " differs from Winsock's");
TOLVANE_SOCKET_ERRORS(TOLVANE_SOCKET_ERROR_SAME)
#undef TOLVANE_SOCKET_ERROR_SAME

namespace {

constexpr const wchar_t* kLibraryName = L"WS2_32.DLL";

std::string LastErrorText() { return SysErrorText(static_cast<int>(::GetLastError())); }

// The loaded and started library; one for the program, made by IdStackStart.
class TWinsock {
 public:
  TWinsock() {
    FLibrary = ::LoadLibraryW(kLibraryName);
    if (FLibrary == nullptr)
      throw EIdWS2StubError("Error on loading Winsock2 library (WS2_32.DLL): " + LastErrorText());
    using Startup = int(WSAAPI*)(WORD, LPWSADATA);
    const auto startup = reinterpret_cast<Startup>(Bind("WSAStartup"));
    if (startup == nullptr) {
      const std::string text = LastErrorText();
      ::FreeLibrary(FLibrary);
      throw EIdWS2StubError("Error on call Winsock2 library function WSAStartup: " + text);
    }
    WSADATA data{};
    if (startup(MAKEWORD(2, 2), &data) != 0) {
      ::FreeLibrary(FLibrary);
      throw EIdStackInitializationFailed();
    }
    // A library that offers only an older version has started all the same
    // and must be cleaned up before it is given back.
    if (data.wVersion != MAKEWORD(2, 2)) {
      using Cleanup = int(WSAAPI*)();
      if (const auto cleanup = reinterpret_cast<Cleanup>(Bind("WSACleanup"))) cleanup();
      ::FreeLibrary(FLibrary);
      throw EIdStackInitializationFailed();
    }
  }
  ~TWinsock() {
    using Cleanup = int(WSAAPI*)();
    if (const auto cleanup = reinterpret_cast<Cleanup>(Bind("WSACleanup"))) cleanup();
    ::FreeLibrary(FLibrary);
  }
  TWinsock(const TWinsock&) = delete;
  TWinsock& operator=(const TWinsock&) = delete;

  // The address of the function Name; null when the library has none.
  void* Bind(const char* name) const {
    return reinterpret_cast<void*>(::GetProcAddress(FLibrary, name));
  }

 private:
  HMODULE FLibrary = nullptr;
};

// Made at the first call; a failed start is tried again at the next one.
TWinsock& Winsock() {
  static TWinsock winsock;
  return winsock;
}

// The function Name of the library, looked up once.
template <typename F>
F Function(const char* name) {
  void* const address = Winsock().Bind(name);
  if (address == nullptr)
    throw EIdWS2StubError(std::string("Error on call Winsock2 library function ") + name + ": " +
                          LastErrorText());
  return reinterpret_cast<F>(address);
}

#define TOLVANE_WS2(name) static const auto fn = Function<decltype(&::name)>(#name)

}  // namespace

void IdStackStart() { Winsock(); }

namespace ws2 {

int WSAGetLastError() {
  TOLVANE_WS2(WSAGetLastError);
  return fn();
}
SOCKET socket(int af, int type, int protocol) {
  TOLVANE_WS2(socket);
  return fn(af, type, protocol);
}
int closesocket(SOCKET s) {
  TOLVANE_WS2(closesocket);
  return fn(s);
}
int shutdown(SOCKET s, int how) {
  TOLVANE_WS2(shutdown);
  return fn(s, how);
}
int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
  TOLVANE_WS2(setsockopt);
  return fn(s, level, name, value, length);
}
int bind(SOCKET s, const sockaddr* name, int length) {
  TOLVANE_WS2(bind);
  return fn(s, name, length);
}
int connect(SOCKET s, const sockaddr* name, int length) {
  TOLVANE_WS2(connect);
  return fn(s, name, length);
}
int send(SOCKET s, const char* buffer, int length, int flags) {
  TOLVANE_WS2(send);
  return fn(s, buffer, length, flags);
}
int sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int toLength) {
  TOLVANE_WS2(sendto);
  return fn(s, buffer, length, flags, to, toLength);
}
int recv(SOCKET s, char* buffer, int length, int flags) {
  TOLVANE_WS2(recv);
  return fn(s, buffer, length, flags);
}
int getsockopt(SOCKET s, int level, int name, char* value, int* length) {
  TOLVANE_WS2(getsockopt);
  return fn(s, level, name, value, length);
}
int ioctlsocket(SOCKET s, long command, u_long* argument) {
  TOLVANE_WS2(ioctlsocket);
  return fn(s, command, argument);
}
int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
  TOLVANE_WS2(recvfrom);
  return fn(s, buffer, length, flags, from, fromLength);
}
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, timeval* timeout) {
  TOLVANE_WS2(select);
  return fn(nfds, readfds, writefds, exceptfds, timeout);
}
int getsockname(SOCKET s, sockaddr* name, int* length) {
  TOLVANE_WS2(getsockname);
  return fn(s, name, length);
}
int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  TOLVANE_WS2(getaddrinfo);
  return fn(node, service, hints, result);
}
void freeaddrinfo(addrinfo* info) {
  TOLVANE_WS2(freeaddrinfo);
  fn(info);
}
int TextToAddress(int family, const char* text, void* address) {
  using TextToAddressFn = INT(WSAAPI*)(INT, PCSTR, PVOID);
  static const auto fn = Function<TextToAddressFn>("inet_pton");
  return fn(family, text, address);
}
const char* AddressToText(int family, const void* address, char* text, std::size_t size) {
  using AddressToTextFn = PCSTR(WSAAPI*)(INT, const VOID*, PSTR, size_t);
  static const auto fn = Function<AddressToTextFn>("inet_ntop");
  return fn(family, address, text, size);
}

}  // namespace ws2

std::vector<TIdAddress> SystemHostLookup(const std::string& host) {
  if (!CouldBeHostName(host)) throw EIdSocketError(Id_WSAHOST_NOT_FOUND);
  IdStackStart();
  addrinfo hints{};
  // Both families: which one a send uses is ResolveHost's rule (IdStack.h).
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  // getaddrinfo returns the WSA code itself (WSAHOST_NOT_FOUND for an
  // unknown name).
  const int rc = ws2::getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0) throw EIdSocketError(rc);
  std::vector<TIdAddress> addresses;
  for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      addresses.push_back(TIdAddress::IPv4(ws2::HostToNet32(sin->sin_addr.s_addr)));
    } else if (ai->ai_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      addresses.push_back(TIdAddress::IPv6(sin6->sin6_addr.s6_addr));
    }
  }
  ws2::freeaddrinfo(result);
  if (addresses.empty()) throw EIdSocketError(Id_WSAHOST_NOT_FOUND);
  return addresses;
}

bool ParseIPv6(const std::string& text, TIdAddress& address) {
  // inet_pton() reads up to the first zero byte, which a std::string may hold.
  if (text.find('\0') != std::string::npos) return false;
  IdStackStart();
  IN6_ADDR bytes{};
  if (ws2::TextToAddress(AF_INET6, text.c_str(), &bytes) != 1) return false;
  address = TIdAddress::IPv6(bytes.s6_addr);
  return true;
}

std::string IPv6Text(const TIdAddress& address) {
  IdStackStart();
  char text[INET6_ADDRSTRLEN];
  if (ws2::AddressToText(AF_INET6, address.Bytes(), text, sizeof text) == nullptr)
    return std::string();
  return text;
}
