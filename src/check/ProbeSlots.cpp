/*
 * Lets scrapes of one profile share a run, while FRuns caps the runs going at once. Join adds a
 * waiter to a run already going or starts one on a detached thread, which stores its result in the
 * TPending, wakes Done and then gives the slot back through Ended. A caller that got a TPending
 * has to call Leave once for it, since the last one to leave stops the run.
 */
#include "ProbeSlots.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// The run of this thread, while it goes.
thread_local TPending* CurrentRun = nullptr;

}  // namespace

// Files the finding under the run the calling thread is carrying out; on a thread without one it
// does nothing.
void TellCheckEnded(const TCheckFound& found) {
  TPending* const pending = CurrentRun;
  if (pending == nullptr) return;
  std::lock_guard lock(pending->Mutex);
  pending->Ended.push_back(found);
}

std::shared_ptr<TProbeSlots> TProbeSlots::Make(int runs, int waitersPerRun) {
  return std::shared_ptr<TProbeSlots>(new TProbeSlots(runs, waitersPerRun));
}

std::shared_ptr<TPending> TProbeSlots::Join(
    const std::string& profile, std::function<THeadlessRun(std::shared_ptr<TIdStopEvent>)> run,
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(FMutex);
  // A stopped run still winding down is waited for, not joined: it would
  // find nothing more.
  const auto ready = [&] {
    // A run already going can be joined even when every slot is taken.
    const auto it = FByProfile.find(profile);
    if (it != FByProfile.end()) return !it->second->Stop->Signaled();
    return FInFlight < FRuns;
  };
  if (!FChanged.wait_until(lock, deadline, ready)) return nullptr;
  if (const auto it = FByProfile.find(profile); it != FByProfile.end()) {
    // With FWaitersPerRun at 2, the first scrape sets Waiting to 1, the second makes it 2, and a
    // third is turned away at once.
    if (it->second->Waiting >= FWaitersPerRun) return nullptr;
    ++it->second->Waiting;
    return it->second;
  }
  auto pending = std::make_shared<TPending>();
  pending->Waiting = 1;
  FByProfile.emplace(profile, pending);
  ++FInFlight;
  try {
    std::thread([self = shared_from_this(), profile, run = std::move(run), pending] {
      THeadlessRun found;
      CurrentRun = pending.get();
      try {
        found = run(pending->Stop);
      } catch (const std::exception& e) {
        found.RunError = e.what();
      } catch (...) {
        found.RunError = "the run failed";
      }
      CurrentRun = nullptr;
      {
        std::lock_guard lock(pending->Mutex);
        pending->Run = std::move(found);
      }
      // A scrape can still join between this and Ended; it finds Run already set.
      pending->Done.notify_all();
      self->Ended(profile, pending);
    }).detach();
  } catch (const std::system_error&) {
    FByProfile.erase(profile);
    --FInFlight;
    FChanged.notify_all();
    return nullptr;
  }
  return pending;
}

void TProbeSlots::Leave(const std::shared_ptr<TPending>& pending) {
  std::lock_guard lock(FMutex);
  // Signaled under the lock, so that no scrape joins a run about to stop.
  if (--pending->Waiting == 0) pending->Stop->Signal();
}

void TProbeSlots::Ended(const std::string& profile, const std::shared_ptr<TPending>& pending) {
  {
    std::lock_guard lock(FMutex);
    if (const auto it = FByProfile.find(profile); it != FByProfile.end() && it->second == pending)
      FByProfile.erase(it);
    --FInFlight;
  }
  FChanged.notify_all();
}

int TProbeSlots::InFlight() const {
  std::lock_guard lock(FMutex);
  return FInFlight;
}
