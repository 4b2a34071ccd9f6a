// The UDP socket on Winsock 2: dual-stack, IPv6 with IPV6_V6ONLY off, which
// Windows has on by default (IdSocketHandle.h says why one socket). The SOCKET lives in the int
// handle of TIdSocketHandle: Windows keeps kernel handles within 32 bits so that 32- and 64-bit
// programs can share them, and a handle is turned back by sign extension (INVALID_SOCKET is then
// -1, "none").
//
// How waiting works: select() on the one socket for at most the time-out,
// then one recvfrom(); with a stop event, select() on the socket and the
// event's own loopback socket together (IdStopEventWin.cpp). Not
// SO_RCVTIMEO: Windows leaves a socket whose timed receive ran out in an
// undefined state, and a time-out is an ordinary event here. What Linux
// must ask for, Winsock does on its own: recvfrom() names the sender of an
// oversize datagram (WSAEMSGSIZE), and a "port unreachable" for an earlier
// send fails the next receive with WSAECONNRESET, for either family.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "IdException.h"
#include "IdSocketAddressWin.h"
#include "IdSocketHandle.h"
#include "IdStack.h"
#include "IdStopEvent.h"
#include "IdWinsock.h"

namespace {

SOCKET ToSocket(int handle) { return static_cast<SOCKET>(static_cast<std::intptr_t>(handle)); }

[[noreturn]] void RaiseLastError() { throw EIdSocketError(ws2::WSAGetLastError()); }

}  // namespace

TIdSocketHandle::TIdSocketHandle() { IdStackStart(); }

TIdSocketHandle::~TIdSocketHandle() { CloseSocket(); }

void TIdSocketHandle::AllocateSocket() {
  if (HandleAllocated()) return;
  bool dualStack = true;
  SOCKET s = ws2::socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET && ws2::WSAGetLastError() == Id_WSAEAFNOSUPPORT) {
    // A system without IPv6: IPv4 alone, as it always was.
    dualStack = false;
    s = ws2::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  }
  if (s == INVALID_SOCKET) throw EIdInvalidSocket();
  if (dualStack) {
    const DWORD off = 0;
    if (ws2::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off),
                        sizeof off) != 0) {
      const int code = ws2::WSAGetLastError();
      ws2::closesocket(s);
      throw EIdSocketError(code);
    }
  }
  FHandle = static_cast<int>(static_cast<std::intptr_t>(s));
  FDualStack = dualStack;
  FBroadcast = false;
}

void TIdSocketHandle::CloseSocket() {
  if (!HandleAllocated()) return;
  ws2::shutdown(ToSocket(FHandle), SD_SEND);  // an unconnected UDP socket refuses; harmless
  ws2::closesocket(ToSocket(FHandle));
  FHandle = -1;
}

void TIdSocketHandle::SetBroadcast(bool enabled) {
  const BOOL value = enabled ? TRUE : FALSE;
  if (ws2::setsockopt(ToSocket(FHandle), SOL_SOCKET, SO_BROADCAST,
                      reinterpret_cast<const char*>(&value), sizeof value) != 0)
    RaiseLastError();
  FBroadcast = enabled;
}

long TIdSocketHandle::SendTo(const TIdEndpoint& destination, std::string_view data) {
  // Winsock takes an int length; a longer datagram is too big for UDP anyway.
  if (data.size() > 0x7FFFFFFF) throw EIdPackageSizeTooBig();
  // The dual-stack socket sends to both families, an IPv4 endpoint
  // IPv4-mapped; the IPv4 socket of a system without IPv6 only to IPv4.
  TSocketAddress to;
  const int toLength = SocketAddressOf(destination, FDualStack, to);
  const int sent = ws2::sendto(ToSocket(FHandle), data.data(), static_cast<int>(data.size()), 0,
                               &to.Any, toLength);
  if (sent == SOCKET_ERROR) {
    const int code = ws2::WSAGetLastError();
    if (code == Id_WSAEMSGSIZE) throw EIdPackageSizeTooBig();
    throw EIdSocketError(code);
  }
  return sent;
}

TIdReceived TIdSocketHandle::ReceiveFrom(int timeoutMs, int bufferSize, const TIdStopEvent* stop) {
  const SOCKET s = ToSocket(FHandle);
  TIdReceived result;
  fd_set readable{};
  readable.fd_count = 1;
  readable.fd_array[0] = s;
  const SOCKET wake = stop != nullptr ? static_cast<SOCKET>(stop->FHandle) : INVALID_SOCKET;
  if (stop != nullptr) readable.fd_array[readable.fd_count++] = wake;
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  const int ready = ws2::select(0, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &limit);
  if (ready == SOCKET_ERROR) RaiseLastError();
  if (ready == 0) return result;  // rkNothing
  // select() leaves in the set only what is ready. A stop wins over a
  // datagram that came at the same moment.
  for (u_int i = 0; stop != nullptr && i < readable.fd_count; ++i) {
    if (readable.fd_array[i] == wake) {
      result.Kind = TIdReceived::rkStopped;
      return result;
    }
  }

  // No UDP payload exceeds 65535 bytes, so a larger BufferSize needs no
  // larger buffer. One byte at least, so that a read into a zero-byte buffer
  // has an address to go to.
  const int size = bufferSize > 0 ? std::min(bufferSize, kMaxDatagram) : 0;
  if (FBuffer.size() < static_cast<std::size_t>(size) + 1) FBuffer.resize(size + 1);
  TSocketAddress from{};
  int fromLength = sizeof from;
  const int got = ws2::recvfrom(s, FBuffer.data(), size, 0, &from.Any, &fromLength);
  if (got == SOCKET_ERROR) {
    switch (const int code = ws2::WSAGetLastError()) {
      case Id_WSAEMSGSIZE:
        // The datagram was longer than the buffer; Winsock names its sender
        // all the same.
        result.Kind = TIdReceived::rkTooLong;
        result.From = EndpointOf(from);
        return result;
      case Id_WSAECONNRESET:
        // A "port unreachable" for an earlier send. Winsock does not say for
        // which destination.
        result.Kind = TIdReceived::rkRefused;
        result.FromKnown = false;
        return result;
      case Id_WSAEINTR:
        result.Kind = TIdReceived::rkInterrupted;
        return result;
      default:
        throw EIdSocketError(code);
    }
  }
  result.Kind = TIdReceived::rkDatagram;
  result.From = EndpointOf(from);
  result.Data = std::string_view(FBuffer.data(), static_cast<std::size_t>(got));
  return result;
}

int TIdSocketHandle::LocalPort() const {
  if (!HandleAllocated()) return 0;
  TSocketAddress local{};
  int length = sizeof local;
  if (ws2::getsockname(ToSocket(FHandle), &local.Any, &length) != 0) return 0;
  return EndpointOf(local).Port;
}
