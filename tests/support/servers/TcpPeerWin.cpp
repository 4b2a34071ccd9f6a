// The scripted TCP peer's sockets on Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <stdexcept>

#include "support/servers/SocketAddress.h"
#include "support/servers/TcpPeer.h"

namespace {

// Undoes the narrowing to int done in ListenTcp and AcceptTcp. Going through intptr_t extends the
// sign, so -1 becomes INVALID_SOCKET.
SOCKET ToSocket(int handle) { return static_cast<SOCKET>(static_cast<std::intptr_t>(handle)); }

// Readable (or closed) within timeoutMs.
bool Readable(SOCKET s, int timeoutMs) {
  // Winsock's fd_set is a count and an array of handles, so one entry is filled in directly;
  // select() ignores its first argument here. The limit is split into seconds and microseconds:
  // 1500 ms gives 1 and 500000.
  fd_set readable{};
  readable.fd_count = 1;
  readable.fd_array[0] = s;
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  return ::select(0, &readable, nullptr, nullptr, &limit) > 0;
}

}  // namespace

int ListenTcp(const std::string& address, int& port) {
  // Must come before the first socket call, which fails until Winsock is started.
  StartWinsock();
  SocketAddress local = SocketAddressOf(address, port);
  // Not an address would listen on every address of the machine.
  if (!local) throw std::runtime_error("not an IPv4 or IPv6 address: " + address);
  const SOCKET s = ::socket(local.Family(), SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) throw std::runtime_error("no TCP socket for " + address);
  if (::bind(s, local.Get(), local.Length) != 0 || ::listen(s, 8) != 0) {
    ::closesocket(s);
    throw std::runtime_error("cannot listen on " + address);
  }
  int length = sizeof local.Storage;
  ::getsockname(s, local.Get(), &length);
  TextOf(local.Storage, port);
  return static_cast<int>(static_cast<std::intptr_t>(s));
}

int AcceptTcp(int listener, int timeoutMs) {
  if (!Readable(ToSocket(listener), timeoutMs)) return -1;
  const SOCKET s = ::accept(ToSocket(listener), nullptr, nullptr);
  // A failed accept looks like a timeout, so TcpPeer::Run simply tries again.
  return s == INVALID_SOCKET ? -1 : static_cast<int>(static_cast<std::intptr_t>(s));
}

long ReceiveTcp(int socket, char* into, std::size_t count, int timeoutMs) {
  if (!Readable(ToSocket(socket), timeoutMs)) return -1;
  // The socket is a blocking one, and no flag here changes that: the Readable check above is what
  // keeps recv() within timeoutMs.
  const int got = ::recv(ToSocket(socket), into, static_cast<int>(count), 0);
  if (got == SOCKET_ERROR) return ::WSAGetLastError() == WSAEWOULDBLOCK ? -1 : 0;
  return got;
}

bool SendTcp(int socket, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const int n =
        ::send(ToSocket(socket), data.data() + sent, static_cast<int>(data.size() - sent), 0);
    // No signal flag is needed, since Winsock reports a lost connection only as an error.
    if (n == SOCKET_ERROR) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// A Winsock handle is no C runtime file descriptor, so it needs closesocket().
void CloseTcp(int socket) { ::closesocket(ToSocket(socket)); }
