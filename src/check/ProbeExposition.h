// What one profile run found, and how a scrape's answer shows it in the
// Prometheus text exposition format. Nothing here knows HTTP or the system:
// both builds compile it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/HeadlessRun.h"

// Runs Profile of the INI at IniPath once, without ever setting the clock;
// Stop ends it early; DnsTcpFallback as the endpoint was started
// (RunProfileHeadless). The one place where the endpoint meets the profile
// run.
THeadlessRun RunProbeProfile(const std::string& iniPath, const std::string& profile,
                             std::shared_ptr<TIdStopEvent> stop, bool dnsTcpFallback = false);

// Whether a scrape of Run says probe_success 1: the run ended, and its state
// (WorstStatus, app/HeadlessRun.h) is OK or WARNING: it checked something,
// no error ended it and no check failed.
bool ProbeSucceeded(const std::optional<THeadlessRun>& run);

// The answer to one scrape. Run is empty when the run had not ended when the
// answer was due (or never found a slot); Ended then holds the checks that
// had ended by then, which are shown as a finished run's are (probe_success
// stays 0).
std::string ProbeMetrics(const std::optional<THeadlessRun>& run, double durationSeconds,
                         const std::vector<TCheckFound>& ended = {});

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
