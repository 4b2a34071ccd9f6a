// What one profile run found, and how a scrape's answer shows it in the
// Prometheus text exposition format. Nothing here knows HTTP or the system:
// both builds compile it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One check of a run, as the metrics show it.
struct TProbeCheck {
  std::string Kind;    // "tftp", "ntp", "dns"
  std::string Server;  // as the profile names it
  bool Answered = false;
  double Seconds = 0;
  std::int64_t FileSize = 0;  // tftp
  bool HasTime = false;       // ntp: the server gave its time
  double OffsetSeconds = 0;   // ntp: server - local
  double RoundTripSeconds = 0;
  int RecordCount = 0;  // dns
  std::string Verdict;  // dns: how the answer stands ("full", "nxdomain", ...)
};

struct TProbeRun {
  std::vector<TProbeCheck> Checks;
  // What ended the run before its last key (the error box's message), or
  // what kept it from starting.
  std::optional<std::string> Error;
};

// Runs Profile of the INI at IniPath once, without ever setting the clock.
// The one place where the endpoint meets the profile run.
TProbeRun RunProbeProfile(const std::string& iniPath, const std::string& profile);

// Whether a scrape of Run says probe_success 1: the run ended, without an
// error, and every one of its checks answered.
bool ProbeSucceeded(const std::optional<TProbeRun>& run);

// The answer to one scrape. Run is empty when the run had not ended when the
// answer was due (or never found a slot).
std::string ProbeMetrics(const std::optional<TProbeRun>& run, double durationSeconds);

// A label value as the exposition format takes it: the bytes in their visible
// form (valid UTF-8 without control characters, platform/VisibleChars.h),
// then '\' and '"' escaped.
std::string LabelValue(const std::string& bytes);

// The content type of every exposition the endpoint answers with.
inline constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

// One metric family: its HELP and TYPE lines and its samples. A family
// without a sample writes nothing.
class TFamily {
 public:
  TFamily(std::string name, const std::string& type, const std::string& help);
  void Add(const std::vector<std::pair<std::string, std::string>>& labels, double value);
  void Add(double value) { Add({}, value); }
  void AppendTo(std::string& text) const {
    if (!FEmpty) text += FText;
  }

 private:
  std::string FName;
  std::string FText;
  bool FEmpty = true;
};
