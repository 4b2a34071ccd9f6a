// A profile's checks for a program without a window (tolvane-check, a probe
// endpoint): the window's form walks the profile of an INI as its Start
// does, paints nothing, and hands back what each check found and the report
// lines the window would show. Then how each finding stands against a
// monitoring system's thresholds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/uMain.h"

struct THeadlessRun {
  std::vector<std::string> Lines;     // the report log, as the window shows it
  std::vector<TCheckFound> Findings;  // one a check, in the order they ran
  // The message of the error box that ended the run, as the window shows it.
  std::optional<std::string> RunError;
};

// Every section of an INI is a profile. The section of the INI at IniPath
// that Profile names (ASCII letters in either case), as its section line
// writes it; nothing when the INI has no such section.
std::optional<std::string> FindProfile(const std::string& iniPath, const std::string& profile);

// Walks the section Profile of the INI at IniPath, which is read and never
// written, as the window's Start walks its profile. The NTP check sets this
// machine's clock only when SetClock is true; the permission is this run's
// alone. Raises only when the form cannot be made (no socket).
THeadlessRun RunProfileHeadless(const std::string& iniPath, const std::string& profile,
                                bool setClock);

// For a probe that a scraper starts: the same run, never setting the clock.
inline THeadlessRun ProbeProfile(const std::string& iniPath, const std::string& profile) {
  return RunProfileHeadless(iniPath, profile, false);
}

// The monitoring-plugin states, which are the exit statuses too; worse is
// greater.
enum TCheckStatus { csOK = 0, csWarning = 1, csCritical = 2, csUnknown = 3 };
// "OK", "WARNING", "CRITICAL", "UNKNOWN".
const char* StatusName(TCheckStatus status);

// What the caller sets as bad: seconds, each empty when not set.
struct TThresholds {
  std::optional<double> OffsetWarning, OffsetCritical;  // |NTP offset| above this
  std::optional<double> TimeWarning, TimeCritical;      // a check's time above this
  std::string ExpectSha256;  // the TFTP file's digest (hex, any case); empty: any
};

struct TCheckJudgement {
  TCheckStatus Status = csOK;
  std::string Why;  // empty when OK: what made it worse, in a few words
};

// How one finding stands: a check that got no answer is CRITICAL; a DNS
// answer that is minimal (RFC 8482), truncated or without records is
// WARNING (the server is alive, its list incomplete); past a threshold is
// that threshold's state; a TFTP digest other than the expected one is
// CRITICAL.
TCheckJudgement JudgeCheck(const TCheckFound& found, const TThresholds& thresholds);

// The worst of the run: CRITICAL when an error ended it.
TCheckStatus WorstStatus(const THeadlessRun& run, const TThresholds& thresholds = {});
