// The run slots: how many profile runs may go at once, and how a run's
// findings reach the scrape that waits for them.
//
// A run keeps its slot until it ends. One that outlasts its scrape is
// stopped once the answer is out (ProbeRoutes): the wait in flight ends at
// once and no further check starts. The slots are few and fixed: a scrape
// that finds none free waits for one until its answer is due. Nothing here knows HTTP
// or the system: both builds compile it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ProbeExposition.h"

// What the run thread hands to the scrape that waits for it.
struct TPending {
  std::mutex Mutex;
  std::condition_variable Done;
  std::optional<THeadlessRun> Run;
};

class TProbeSlots : public std::enable_shared_from_this<TProbeSlots> {
 public:
  // Held by a shared_ptr: a run that outlives its scrape, and the server
  // too, still gives its slot back.
  static std::shared_ptr<TProbeSlots> Make(int runs);

  // Starts Run on a thread of its own once a slot is free, and hands what
  // it found (or the exception that ended it, as its RunError) to
  // Pending; false when no slot was free before Deadline, or no thread
  // could be had.
  bool Start(std::function<THeadlessRun()> run, const std::shared_ptr<TPending>& pending,
             std::chrono::steady_clock::time_point deadline);

  // Runs that have not ended, whether or not their scrape is still waiting.
  int InFlight() const;
  int Runs() const { return FRuns; }

 private:
  explicit TProbeSlots(int runs) : FRuns(runs) {}
  void Release();

  const int FRuns;
  mutable std::mutex FMutex;
  std::condition_variable FSlotFree;
  int FInFlight = 0;
};
