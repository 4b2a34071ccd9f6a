// One test run of a profile, the same for every front end (the window,
// tolvane-check, the probe endpoint). It walks a section of the form's INI
// (TForm1::GoProfile), tells each check as it starts and as it ends, hands
// on each line of the report as it is added, and can be stopped.
//
// The run first reads the section's keys and lists its checks (a DNS list
// one check a server), so that each check is told with its number and the
// number of checks in the run; then it runs them, one after the other, on
// the thread that called Run. Every callback is called on that thread, in
// the middle of the run: a front end that shows them from another thread
// hands them over itself.
//
// Stop, from any thread, signals the run's stop event, which the form's
// clients hold for the run: the wait in flight ends with EIdStopped
// (net/IdStopEvent.h). The check in flight then ends as failed, its finding
// saying it was stopped, without a line for what did not happen (no "Error"
// line); no later check starts, and Run returns with Stopped() true. A stop
// is no error: nothing reaches the error box.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/CheckKinds.h"
#include "net/IdStopEvent.h"

class TForm1;

// A check as it starts.
struct TCheckStart {
  const TCheckKind* Kind = nullptr;
  std::string Server;  // as the profile names it
  int Number = 0;      // 1 for the run's first check
  int Count = 0;       // the checks of the run
};

class TCheckRun {
 public:
  // A run on Form, stopped through Stop (shared, so that whoever may stop
  // the run can hold it past the run's end). One run at a time on a form.
  explicit TCheckRun(TForm1& form,
                     std::shared_ptr<TIdStopEvent> stop = std::make_shared<TIdStopEvent>());
  ~TCheckRun();
  TCheckRun(const TCheckRun&) = delete;
  TCheckRun& operator=(const TCheckRun&) = delete;

  // Called on the run's thread (see above).
  std::function<void(const TCheckStart&)> OnCheckStart;
  std::function<void(const TCheckFound&)> OnCheckEnd;
  std::function<void(const std::string& line)> OnLine;

  // Walks Section of the form's INI. What ends the run raises, as it would
  // the window's Start (the error box's message), except a stop.
  void Run(const std::string& section);
  // Runs one of the form's events within this run, as Run does its walk:
  // the window's Start (Button1Click), whose walk then goes within this run
  // rather than one of its own.
  void RunEvent(const std::function<void()>& event);
  // From any thread, at any time; the run ends soon after.
  void Stop() { FStop->Signal(); }
  bool StopRequested() const { return FStop->Signaled(); }
  // Whether the run was ended by Stop before its last check ended.
  bool Stopped() const { return FStopped; }
  // The check that began and did not end, as it began: what it raised ended
  // the run. Nothing once the run ended otherwise.
  const std::optional<TCheckFound>& Unfinished() const { return FInFlight; }
  const std::shared_ptr<TIdStopEvent>& StopEvent() const { return FStop; }

 private:
  // What the walk and the checks tell the run (TForm1).
  friend class TForm1;
  void Planned(int count) { FCount = count; }
  void Starting(const TCheckFound& found);
  void Ended(const TCheckFound& found);

  TForm1& FForm;
  std::shared_ptr<TIdStopEvent> FStop;
  int FCount = 0;
  int FStarted = 0;
  bool FStopped = false;
  std::optional<TCheckFound> FInFlight;
};
