// The TCP client's socket on Winsock 2: made non-blocking (FIONBIO) before
// it connects, waited on with select() beside the stop event's loopback
// socket (IdStopEventWin.cpp). Winsock reports a connection that failed in
// the exception set, not the write set, so a wait for writing watches both;
// SO_ERROR then holds the code (10061 for a refusal).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "IdException.h"
#include "IdSocketAddressWin.h"
#include "IdStopEvent.h"
#include "IdTCPClient.h"
#include "IdWinsock.h"

namespace {

SOCKET ToSocket(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

}  // namespace

bool TIdTCPClient::Open(const TIdEndpoint& to) {
  const bool v4 = to.Address.IsIPv4();
  const SOCKET s = ws2::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    if (ws2::WSAGetLastError() == Id_WSAEAFNOSUPPORT) throw EIdSocketError(Id_WSAEAFNOSUPPORT);
    throw EIdInvalidSocket();
  }
  FHandle = static_cast<std::intptr_t>(s);
  u_long nonBlocking = 1;
  if (ws2::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) throw EIdSocketError(ws2::WSAGetLastError());
  TSocketAddress address;
  const int length = SocketAddressOf(to, !v4, address);
  if (ws2::connect(s, &address.Any, length) == 0) return true;
  const int code = ws2::WSAGetLastError();
  if (code == Id_WSAEWOULDBLOCK || code == Id_WSAEINPROGRESS) return false;
  throw EIdSocketError(code);
}

TIdTCPClient::TWaitResult TIdTCPClient::Wait(bool forWrite, int timeoutMs) const {
  const SOCKET s = ToSocket(FHandle);
  fd_set readable{}, writable{}, failed{};
  if (forWrite) {
    writable.fd_array[writable.fd_count++] = s;
    failed.fd_array[failed.fd_count++] = s;
  } else {
    readable.fd_array[readable.fd_count++] = s;
  }
  const SOCKET wake = StopEvent ? static_cast<SOCKET>(StopEvent->FHandle) : INVALID_SOCKET;
  if (StopEvent) readable.fd_array[readable.fd_count++] = wake;
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  const int ready = ws2::select(0, &readable, &writable, &failed, &limit);
  if (ready == SOCKET_ERROR) {
    const int code = ws2::WSAGetLastError();
    if (code == Id_WSAEINTR) return wrInterrupted;
    throw EIdSocketError(code);
  }
  if (ready == 0) return wrTimedOut;
  // select() leaves in the sets only what is ready; a stop wins.
  for (u_int i = 0; StopEvent && i < readable.fd_count; ++i)
    if (readable.fd_array[i] == wake) return wrStopped;
  return wrReady;
}

int TIdTCPClient::ConnectError() const {
  int error = 0;
  int length = sizeof error;
  if (ws2::getsockopt(ToSocket(FHandle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                      &length) != 0)
    return ws2::WSAGetLastError();
  return error;
}

long TIdTCPClient::SendSome(std::string_view data) {
  // Winsock takes an int length: a longer write goes in pieces.
  const int length = static_cast<int>(std::min<std::size_t>(data.size(), 0x7FFFFFFF));
  const int sent = ws2::send(ToSocket(FHandle), data.data(), length, 0);
  if (sent != SOCKET_ERROR) return sent;
  const int code = ws2::WSAGetLastError();
  if (code == Id_WSAEWOULDBLOCK || code == Id_WSAEINTR) return -1;
  throw EIdSocketError(code);
}

long TIdTCPClient::ReceiveSome(char* into, std::size_t count) {
  const int length = static_cast<int>(std::min<std::size_t>(count, 0x7FFFFFFF));
  const int got = ws2::recv(ToSocket(FHandle), into, length, 0);
  if (got != SOCKET_ERROR) return got;
  const int code = ws2::WSAGetLastError();
  if (code == Id_WSAEWOULDBLOCK || code == Id_WSAEINTR) return -1;
  throw EIdSocketError(code);
}

void TIdTCPClient::CloseHandle() { ws2::closesocket(ToSocket(FHandle)); }
