// A profile's checks for a program without a window (tolvane-check, a probe
// endpoint): the window's form walks the profile of an INI in a run of its
// own (CheckRun.h) as its Start does, paints nothing, and hands back what
// each check found and the report lines the window would show. Then how each finding stands against
// a monitoring system's thresholds.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CheckRun.h"
#include "app/uMain.h"
#include "net/IdStack.h"
#include "net/IdStopEvent.h"

struct THeadlessRun {
  std::vector<std::string> Lines;     // the report log, as the window shows it
  std::vector<TCheckFound> Findings;  // one a check, in the order they ran
  // The message of the error box that ended the run, as the window shows it.
  std::optional<std::string> RunError;
  // An error ended it in the middle of a check: that check is the last
  // finding, failed, its EndedRun set and its Error the message.
  // Its stop ended it (CheckRun.h): the check it broke off is the last
  // finding, and no check after it ran.
  bool Stopped = false;
  // The caller's time limit, in seconds, when it was what stopped the run:
  // the run's state is then the one its caller chose for a run cut short
  // (TThresholds::TimeoutStatus).
  std::optional<double> TimedOut;
};

// What a caller learns while the run goes, on the run's thread (CheckRun.h).
struct THeadlessWatch {
  std::function<void(const TCheckStart&)> OnCheckStart;
  std::function<void(const TCheckFound&)> OnCheckEnd;
};

// Every section of an INI is a profile. The section of the INI at IniPath
// that Profile names (ASCII letters in either case), as its section line
// writes it; nothing when the INI has no such section.
std::optional<std::string> FindProfile(const std::string& iniPath, const std::string& profile);
// Every section of the INI at IniPath, as it writes them.
std::vector<std::string> ListProfiles(const std::string& iniPath);

// Walks the section Profile of the INI at IniPath, which is read and never
// written, as the window's Start walks its profile. The NTP check sets this
// machine's clock only when SetClock is true; the permission is this run's
// alone. Stop, when given, stops the run from any thread (CheckRun.h);
// OnCheckEnd, when given, is told each finding as its check ends, on the
// run's thread, for a caller that may have to answer before the run ends.
// Every check uses an address of Family (IdStack.h); a server without one
// is that check's failure. DnsTcpFallback: a DNS answer with TC set is
// asked again over TCP (TForm1::DnsTcpFallback). Raises only when the form
// cannot be made (no socket).
THeadlessRun RunProfileHeadless(const std::string& iniPath, const std::string& profile,
                                bool setClock, std::shared_ptr<TIdStopEvent> stop = nullptr,
                                const THeadlessWatch& watch = {}, TIdFamily family = faAny,
                                bool dnsTcpFallback = false);

// For a probe that a scraper starts: the same run, never setting the clock.
inline THeadlessRun ProbeProfile(const std::string& iniPath, const std::string& profile,
                                 std::shared_ptr<TIdStopEvent> stop = nullptr,
                                 std::function<void(const TCheckFound&)> onCheckEnd = nullptr,
                                 bool dnsTcpFallback = false) {
  return RunProfileHeadless(iniPath, profile, false, std::move(stop), {{}, std::move(onCheckEnd)},
                            faAny, dnsTcpFallback);
}

// How one finding stands (the result model: CheckKinds.h): its kind's own
// judgement (a check that got no answer is CRITICAL; a DNS answer that is
// minimal (RFC 8482), truncated or without records is WARNING, the server
// alive but its list incomplete; past the NTP offset's thresholds; a TFTP
// digest other than the expected one is CRITICAL), then the time it took
// against the time thresholds, for every kind alike.
TCheckJudgement JudgeCheck(const TCheckFound& found, const TThresholds& thresholds);

// The state of a run, the one rule for every front end (the exit status,
// the plugin's status line, a probe's success): CRITICAL when an error ended
// it; cut short by its time limit, the state chosen for that, CRITICAL all
// the same when a check that ended is (a fault found is never hidden by the
// time running out); UNKNOWN when it checked nothing; else its worst check.
TCheckStatus WorstStatus(const THeadlessRun& run, const TThresholds& thresholds = {});
