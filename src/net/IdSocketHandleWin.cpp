// One IPv4 UDP socket on Winsock 2. The SOCKET lives in the int handle of
// TIdSocketHandle: Windows keeps kernel handles within 32 bits so that 32- and
// 64-bit programs can share them, and a handle is turned back by sign
// extension (INVALID_SOCKET is then -1, "none").
//
// How waiting works: select() on the one socket for at most the time-out,
// then one recvfrom(). Not SO_RCVTIMEO: Windows leaves a socket whose timed
// receive ran out in an undefined state, and a time-out is an ordinary event
// here.
#include <algorithm>
#include <cstdint>

#include "IdException.h"
#include "IdSocketHandle.h"
#include "IdStack.h"
#include "IdWinsock.h"

namespace {

SOCKET ToSocket(int handle) { return static_cast<SOCKET>(static_cast<std::intptr_t>(handle)); }

[[noreturn]] void RaiseLastError() { throw EIdSocketError(ws2::WSAGetLastError()); }

}  // namespace

TIdSocketHandle::TIdSocketHandle() { IdStackStart(); }

TIdSocketHandle::~TIdSocketHandle() { CloseSocket(); }

void TIdSocketHandle::AllocateSocket() {
  if (HandleAllocated()) return;
  const SOCKET s = ws2::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) throw EIdInvalidSocket();
  FHandle = static_cast<int>(static_cast<std::intptr_t>(s));
  FBroadcast = false;
}

void TIdSocketHandle::CloseSocket() {
  if (!HandleAllocated()) return;
  ws2::shutdown(ToSocket(FHandle), SD_SEND);  // an unconnected UDP socket refuses; harmless
  ws2::closesocket(ToSocket(FHandle));
  FHandle = -1;
  FReceiveTimeout = 0;
}

void TIdSocketHandle::SetBroadcast(bool enabled) {
  const BOOL value = enabled ? TRUE : FALSE;
  if (ws2::setsockopt(ToSocket(FHandle), SOL_SOCKET, SO_BROADCAST,
                      reinterpret_cast<const char*>(&value), sizeof value) != 0)
    RaiseLastError();
  FBroadcast = enabled;
}

long TIdSocketHandle::SendTo(const std::string& ip, int port, const std::string& data) {
  std::uint32_t address = 0;
  if (!ParseDottedIPv4(ip, address)) throw EIdSocketError(WSAEINVAL);
  // Winsock takes an int length; a longer datagram is too big for UDP anyway.
  if (data.size() > 0x7FFFFFFF) throw EIdPackageSizeTooBig();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = ws2::HostToNet16(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = ws2::HostToNet32(address);
  const int sent = ws2::sendto(ToSocket(FHandle), data.data(), static_cast<int>(data.size()), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (sent == SOCKET_ERROR) {
    const int code = ws2::WSAGetLastError();
    if (code == WSAEMSGSIZE) throw EIdPackageSizeTooBig();
    throw EIdSocketError(code);
  }
  return sent;
}

// SO_RCVTIMEO is not used on Windows (see the top of this file).
void TIdSocketHandle::SetReceiveTimeout(int timeoutMs) { FReceiveTimeout = timeoutMs; }

bool TIdSocketHandle::ReceiveFrom(int timeoutMs, int bufferSize, std::string& data,
                                  std::string& fromIP, int& fromPort) {
  const SOCKET s = ToSocket(FHandle);
  fd_set readable{};
  readable.fd_count = 1;
  readable.fd_array[0] = s;
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  const int ready = ws2::select(0, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &limit);
  if (ready == SOCKET_ERROR) RaiseLastError();
  if (ready == 0) return false;

  // No UDP payload exceeds 65535 bytes, so a larger BufferSize needs no
  // larger buffer; the buffer is kept between reads (a transfer reads
  // thousands). One byte at least, so that a zero-length read has an address.
  const int size = bufferSize > 0 ? std::min(bufferSize, kMaxDatagram) : 0;
  if (FBuffer.size() < static_cast<std::size_t>(size) + 1) FBuffer.resize(size + 1);
  sockaddr_in from{};
  int fromLength = sizeof from;
  const int got = ws2::recvfrom(s, FBuffer.data(), size, 0, reinterpret_cast<sockaddr*>(&from),
                                &fromLength);
  // A datagram longer than the buffer is WSAEMSGSIZE (10040), the sender
  // filled in all the same; a port-unreachable after our last send is
  // WSAECONNRESET (10054). Both are raised as they come.
  if (got == SOCKET_ERROR) RaiseLastError();
  fromIP = DottedIPv4(ws2::HostToNet32(from.sin_addr.s_addr));
  fromPort = ws2::HostToNet16(from.sin_port);
  data.assign(FBuffer.data(), static_cast<std::size_t>(got));
  return true;
}

int TIdSocketHandle::LocalPort() const {
  if (!HandleAllocated()) return 0;
  sockaddr_in local{};
  int length = sizeof local;
  if (ws2::getsockname(ToSocket(FHandle), reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return 0;
  return ws2::HostToNet16(local.sin_port);
}
