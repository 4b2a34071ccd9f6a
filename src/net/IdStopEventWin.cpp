// The stop event on Windows: a UDP socket on the loopback address, connected
// to itself. Signal sends it one byte and nobody ever reads it, so it stays
// readable, and every select() that watches it beside a socket returns at
// once from then on, the one in flight included. select() waits on sockets
// only, and a socket of our own is the one thing it can be woken with that
// changes nothing about the socket it waits for (an event object would need
// WSAEventSelect, which makes that socket non-blocking until it is undone,
// wait after wait). Connected to itself, it takes no datagram from anyone
// else.
#include <cstdint>

#include "IdStack.h"
#include "IdStopEvent.h"
#include "IdWinsock.h"

namespace {

SOCKET ToSocket(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

}  // namespace

TIdStopEvent::TIdStopEvent() {
  IdStackStart();
  const SOCKET s = ws2::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) throw EIdSocketError(ws2::WSAGetLastError());
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = ws2::HostToNet32(0x7F000001);  // 127.0.0.1, port 0: the system picks
  int length = sizeof self;
  if (ws2::bind(s, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
      ws2::getsockname(s, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
      ws2::connect(s, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
    const int code = ws2::WSAGetLastError();
    ws2::closesocket(s);
    throw EIdSocketError(code);
  }
  FHandle = static_cast<std::intptr_t>(s);
}

TIdStopEvent::~TIdStopEvent() { ws2::closesocket(ToSocket(FHandle)); }

void TIdStopEvent::Signal() noexcept {
  // The flag first: a wait that checks it before it sleeps and finds it
  // unset will sleep on a socket that this byte then wakes. Should the byte
  // not go out, the flag still ends every wait before its next read.
  if (FSignaled.exchange(true, std::memory_order_acq_rel)) return;
  try {
    const char byte = 1;
    ws2::send(ToSocket(FHandle), &byte, 1, 0);
  } catch (...) {
    // ws2::send could not be bound: the flag alone stays.
  }
}
