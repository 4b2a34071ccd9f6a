// A stop for the waits of one run. Any thread may signal it; every reply
// wait of a component that holds it ends at once with EIdStopped, the wait
// in flight as well as every later one, so that a run broken off by its
// front end (the window's Stop, a probe whose answer went out) frees its
// thread without waiting for a server's silence to run out. A component
// that holds a signaled event sends nothing either (IdUDPBase.h).
//
// The wait in flight is woken by the system: the socket handle waits on the
// socket and on this event's own object in one call (IdSocketHandle*.cpp).
// That object is the event's per-system part (IdStopEvent.cpp on Linux, an
// eventfd; IdStopEventWin.cpp on Windows, a loopback socket), made with the
// event and closed with it; the event is shared (std::shared_ptr) so that it
// outlives every wait on it, whichever thread lets go of it last.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "IdException.h"

class TIdStopEvent {
 public:
  // EIdSocketError when the system gives no object to wait on (no
  // descriptor or socket left).
  TIdStopEvent();
  ~TIdStopEvent();
  TIdStopEvent(const TIdStopEvent&) = delete;
  TIdStopEvent& operator=(const TIdStopEvent&) = delete;

  // Idempotent; safe from any thread, also while another thread waits.
  void Signal() noexcept;
  bool Signaled() const noexcept { return FSignaled.load(std::memory_order_acquire); }

 private:
  // The ones that wait on FHandle beside their sockets.
  friend class TIdSocketHandle;
  friend class TIdTCPClient;

  std::atomic<bool> FSignaled{false};
  // The system's object that turns readable once Signal ran, and stays so:
  // Linux an eventfd, Windows a SOCKET (kept in an integer as the socket
  // handle keeps its own); -1: none.
  std::intptr_t FHandle = -1;
};

// What a wait raises once its component's stop event is signaled.
class EIdStopped : public EIdException {
 public:
  EIdStopped() : EIdException("Stopped") {}
};
