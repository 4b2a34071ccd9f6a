// The system's part of the network stack on Windows: WS2_32.DLL loaded at run
// time and started at version 2.2 when the first socket handle is made,
// cleaned up and unloaded at program end; its functions bound by name at
// their first use; the host lookup. WSAGetLastError's codes are already the
// codes our messages use (IdSocketErrors.h), so they pass through unchanged;
// the build checks below that the list agrees with Winsock's own constants.
#include <windows.h>

#include <string>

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

}  // namespace ws2

std::string SystemHostLookup(const std::string& host) {
  if (!CouldBeHostName(host)) throw EIdSocketError(Id_WSAHOST_NOT_FOUND);
  IdStackStart();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  // getaddrinfo returns the WSA code itself (WSAHOST_NOT_FOUND for an
  // unknown name).
  const int rc = ws2::getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0) throw EIdSocketError(rc);
  std::string dotted;
  for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      dotted = DottedIPv4(ws2::HostToNet32(sin->sin_addr.s_addr));
      break;
    }
  }
  ws2::freeaddrinfo(result);
  if (dotted.empty()) throw EIdSocketError(Id_WSAHOST_NOT_FOUND);
  return dotted;
}
