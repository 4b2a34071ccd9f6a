// A stop from another thread, some time into a wait: the way a front end
// breaks off a run while its thread waits for a server.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "net/IdStopEvent.h"

class StopLater {
 public:
  using Clock = std::chrono::steady_clock;

  // Signals Event Delay from now, from a thread of its own.
  StopLater(std::shared_ptr<TIdStopEvent> event, std::chrono::milliseconds delay)
      : FThread([this, event = std::move(event), delay] {
          std::this_thread::sleep_for(delay);
          FSignaledAt = Clock::now();
          event->Signal();
        }) {}
  ~StopLater() {
    if (FThread.joinable()) FThread.join();
  }
  StopLater(const StopLater&) = delete;
  StopLater& operator=(const StopLater&) = delete;

  // Milliseconds from the moment just before Signal to now: how long what
  // was stopped went on after the stop. Waits for the Signal first.
  long long MillisecondsSinceSignal() {
    const auto now = Clock::now();
    if (FThread.joinable()) FThread.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - FSignaledAt).count();
  }

 private:
  Clock::time_point FSignaledAt{};
  std::thread FThread;
};
