#include "ProbeSlots.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

std::shared_ptr<TProbeSlots> TProbeSlots::Make(int runs) {
  return std::shared_ptr<TProbeSlots>(new TProbeSlots(runs));
}

bool TProbeSlots::Start(std::function<THeadlessRun()> run, const std::shared_ptr<TPending>& pending,
                        std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(FMutex);
    if (!FSlotFree.wait_until(lock, deadline, [&] { return FInFlight < FRuns; })) return false;
    ++FInFlight;
  }
  try {
    std::thread([self = shared_from_this(), run = std::move(run), pending] {
      THeadlessRun found;
      try {
        found = run();
      } catch (const std::exception& e) {
        found.RunError = e.what();
      } catch (...) {
        found.RunError = "the run failed";
      }
      {
        std::lock_guard lock(pending->Mutex);
        pending->Run = std::move(found);
      }
      pending->Done.notify_all();
      self->Release();
    }).detach();
  } catch (const std::system_error&) {
    Release();
    return false;
  }
  return true;
}

void TProbeSlots::Release() {
  {
    std::lock_guard lock(FMutex);
    --FInFlight;
  }
  FSlotFree.notify_one();
}

int TProbeSlots::InFlight() const {
  std::lock_guard lock(FMutex);
  return FInFlight;
}
