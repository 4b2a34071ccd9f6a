// tolvane-check's run: the window's form without a window. The same TForm1
// walks the same profile of the same INI; this screen paints nothing and
// keeps the error box's message, and the form's OnCheckDone tells what each
// check found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DateTime.h"

// One check as tolvane-check reports it beyond the log's lines.
struct TCheckReport {
  std::string Kind;    // "tftp", "ntp", "dns"
  std::string Server;  // as the profile names it
  bool Answered = false;
  std::string Error;  // why not
  double Seconds = 0;
  std::int64_t FileSize = 0;  // tftp
  bool HasTime = false;       // ntp: the server gave its time
  TDateTime ServerTime = 0;
  int UtcOffsetMinutes = 0;  // local time - UTC when the time was shown
  double OffsetSeconds = 0;
  double RoundTripSeconds = 0;
  TClockSetting ClockSetting;  // ntp: whether the clock was set, and why not
  int RecordCount = 0;         // dns
  std::string RecordsJson;     // dns: the records as one JSON array
};

struct TRunResult {
  std::vector<std::string> Lines;  // the report log, as the window shows it
  std::vector<TCheckReport> Checks;
  // The message of the error box that ended the run, as the window shows it.
  std::optional<std::string> RunError;
};

// Walks Profile ("centrex" or "connect") of the INI at IniPath, writing
// nothing to it. The clock is set only when SetClock is true; otherwise the
// NTP check's clock setting is refused ("not asked") before it reaches the
// system. A
// failure to make the form (no socket) raises.
TRunResult RunProfile(const std::string& iniPath, const std::string& profile, bool setClock);
