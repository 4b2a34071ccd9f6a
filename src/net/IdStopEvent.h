// A stop for the waits of one run. Any thread may signal it; every reply
// wait of a component that holds it ends at once with EIdStopped, the wait
// in flight as well as every later one, so that a run broken off by its
// front end (the window's Stop, a probe whose answer went out) frees its
// thread without waiting for a server's silence to run out.
#pragma once

#include <atomic>
#include <memory>

#include "IdException.h"

class TIdStopEvent {
 public:
  TIdStopEvent() = default;
  ~TIdStopEvent() = default;
  TIdStopEvent(const TIdStopEvent&) = delete;
  TIdStopEvent& operator=(const TIdStopEvent&) = delete;

  // Idempotent; safe from any thread.
  void Signal() noexcept { FSignaled.store(true, std::memory_order_release); }
  bool Signaled() const noexcept { return FSignaled.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> FSignaled{false};
};

// What a wait raises once its component's stop event is signaled.
class EIdStopped : public EIdException {
 public:
  EIdStopped() : EIdException("Stopped") {}
};
