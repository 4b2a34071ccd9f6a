// The run slots: how many profile runs may go at once, one run a profile,
// and how a run's findings reach the scrapes that wait for them.
//
// A scrape of a profile whose run is in flight joins that run instead of
// starting another: every scrape waiting on it gets its findings, each
// within its own time. So a burst of scrapes of one profile costs one slot,
// not one each. A run keeps its slot until it ends; once the last scrape
// waiting on it has left, it is stopped (the wait in flight ends at once
// and no further check starts). A scrape that comes while a stopped run of
// its profile winds down waits for it to end and starts a fresh one. The
// slots are few and fixed: a scrape that finds none free waits for one
// until its answer is due. Nothing here knows HTTP or the system: both
// builds compile it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ProbeExposition.h"
#include "net/IdStopEvent.h"

// One run of a profile, shared by the run's thread and every scrape that
// waits on it.
struct TPending {
  std::mutex Mutex;
  std::condition_variable Done;
  std::optional<THeadlessRun> Run;  // once the run has ended
  std::vector<TCheckFound> Ended;   // the checks that have ended so far
  const std::shared_ptr<TIdStopEvent> Stop = std::make_shared<TIdStopEvent>();
  int Waiting = 0;  // scrapes that wait on it; guarded by the slots' mutex
};

// Tells the scrapes waiting on the run of the calling thread that one of
// its checks has ended; does nothing on a thread that runs no probe.
void TellCheckEnded(const TCheckFound& found);

class TProbeSlots : public std::enable_shared_from_this<TProbeSlots> {
 public:
  // Held by a shared_ptr: a run that outlives its scrape, and the server
  // too, still gives its slot back.
  // Runs at once; scrapes that may wait on one run.
  static std::shared_ptr<TProbeSlots> Make(int runs, int waitersPerRun);

  // The run of Profile that the caller waits on: the one in flight, or a
  // new one, Run started on a thread of its own once a slot is free (what
  // it found, or the exception that ended it as its RunError, goes to the
  // run's TPending). Nothing when no slot was free before Deadline, or no
  // thread could be had, or the run in flight has as many scrapes waiting on
  // it as it may. Every run joined is left with Leave.
  std::shared_ptr<TPending> Join(const std::string& profile,
                                 std::function<THeadlessRun(std::shared_ptr<TIdStopEvent>)> run,
                                 std::chrono::steady_clock::time_point deadline);
  // The caller waits no longer; the last to leave a run stops it.
  void Leave(const std::shared_ptr<TPending>& pending);

  // Runs that have not ended, whether or not a scrape still waits on them.
  int InFlight() const;
  int Runs() const { return FRuns; }

 private:
  TProbeSlots(int runs, int waitersPerRun) : FRuns(runs), FWaitersPerRun(waitersPerRun) {}
  void Ended(const std::string& profile, const std::shared_ptr<TPending>& pending);

  const int FRuns;
  const int FWaitersPerRun;
  mutable std::mutex FMutex;
  std::condition_variable FChanged;  // a slot is free, or a profile's run has ended
  int FInFlight = 0;
  std::map<std::string, std::shared_ptr<TPending>> FByProfile;  // runs not ended
};
