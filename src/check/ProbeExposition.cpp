#include "ProbeExposition.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "ProbeSlots.h"
#include "app/CheckKinds.h"
#include "app/HeadlessRun.h"
#include "platform/VisibleChars.h"

namespace {

std::string Number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

}  // namespace

TFamily::TFamily(std::string name, const std::string& type, const std::string& help)
    : FName(std::move(name)),
      FText("# HELP " + FName + " " + help + "\n# TYPE " + FName + " " + type + "\n") {}

void TFamily::Add(const std::vector<std::pair<std::string, std::string>>& labels, double value) {
  FText += FName;
  if (!labels.empty()) {
    FText += "{";
    for (std::size_t i = 0; i < labels.size(); ++i)
      FText += (i > 0 ? "," : "") + labels[i].first + "=\"" + LabelValue(labels[i].second) + "\"";
    FText += "}";
  }
  FText += " " + Number(value) + "\n";
  FEmpty = false;
}

THeadlessRun RunProbeProfile(const std::string& iniPath, const std::string& profile,
                             std::shared_ptr<TIdStopEvent> stop, bool dnsTcpFallback) {
  // The headless run's clock permission is per run, so overlapping scrapes
  // need nothing shared: none of them may set the clock.
  // Each check's end goes to the scrapes waiting on this run (ProbeSlots.h),
  // which may have to answer before the run ends.
  return ProbeProfile(iniPath, profile, std::move(stop), TellCheckEnded, dnsTcpFallback);
}

bool ProbeSucceeded(const std::optional<THeadlessRun>& run) {
  return run && WorstStatus(*run) <= csWarning;
}

std::string LabelValue(const std::string& bytes) {
  std::string escaped;
  for (char c : VisibleUtf8(bytes)) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

namespace {

// A family of one kind's measure, and where it stands on the page.
struct TMeasureFamily {
  int UnitRank;  // the times first, then sizes, then counts
  int KindRank;  // within a unit, in the order of the table of kinds
  int Position;  // and in the order the kind gives its measures
  TFamily Family;
};

int KindRank(const TCheckKind* kind) {
  const std::vector<const TCheckKind*>& kinds = CheckKinds();
  return static_cast<int>(std::find(kinds.begin(), kinds.end(), kind) - kinds.begin());
}

const char* UnitSuffix(TMeasureUnit unit) {
  switch (unit) {
    case TMeasureUnit::Seconds:
      return "_seconds";
    case TMeasureUnit::Bytes:
      return "_bytes";
    case TMeasureUnit::Count:
      break;
  }
  return "";
}

}  // namespace

std::string ProbeMetrics(const std::optional<THeadlessRun>& run, double durationSeconds,
                         const std::vector<TCheckFound>& endedChecks) {
  TFamily probeSuccess("probe_success", "gauge",
                       "Whether every check of the profile answered in the scrape's time.");
  TFamily probeDuration("probe_duration_seconds", "gauge", "How long the probe took.");
  TFamily ended("tolvane_probe_run_ended", "gauge",
                "Whether the profile's run ended before the answer was due.");
  TFamily checkSuccess("tolvane_check_success", "gauge",
                       "Whether the check answered (1) or wrote an Error line (0).");
  TFamily checkDuration("tolvane_check_duration_seconds", "gauge", "How long the check took.");
  // The kinds' own measures (app/CheckKinds.h), one family each:
  // tolvane_<kind>_<measure>[_seconds|_bytes].
  std::vector<TMeasureFamily> measures;
  std::map<std::string, std::size_t> byName;

  probeSuccess.Add(ProbeSucceeded(run) ? 1 : 0);
  probeDuration.Add(durationSeconds);
  ended.Add(run ? 1 : 0);
  // A profile may name one server twice (dns=a;a): the exposition format
  // allows one sample per label set, so the first check of a kind and server
  // stands for it here; probe_success counts every one.
  std::set<std::pair<std::string, std::string>> seen;
  for (const TCheckFound& check : run ? run->Findings : endedChecks) {
    const std::string kind = check.Kind->Name;
    if (!seen.emplace(kind, check.Server).second) continue;
    // The family its request went in; empty when it sent none.
    const std::vector<std::pair<std::string, std::string>> labels{
        {"check", kind}, {"server", check.Server}, {"family", check.Family}};
    checkSuccess.Add(labels, check.Answered ? 1 : 0);
    checkDuration.Add(labels, check.Seconds);
    const std::vector<TMeasure> found = MeasuresOf(check, {});
    for (std::size_t i = 0; i < found.size(); ++i) {
      const TMeasure& m = found[i];
      const std::string name = "tolvane_" + kind + "_" + m.Name + UnitSuffix(m.Unit);
      auto [at, added] = byName.emplace(name, measures.size());
      if (added)
        measures.push_back({static_cast<int>(m.Unit), KindRank(check.Kind), static_cast<int>(i),
                            TFamily(name, "gauge", m.Help)});
      std::vector<std::pair<std::string, std::string>> sample = labels;
      sample.insert(sample.end(), m.Labels.begin(), m.Labels.end());
      measures[at->second].Family.Add(sample, m.Value);
    }
  }
  // The order the page has always had (the NTP offset and round trip, the
  // TFTP size, the DNS records), and a new kind's families beside their like.
  std::stable_sort(measures.begin(), measures.end(),
                   [](const TMeasureFamily& a, const TMeasureFamily& b) {
                     return std::tie(a.UnitRank, a.KindRank, a.Position) <
                            std::tie(b.UnitRank, b.KindRank, b.Position);
                   });
  std::string text;
  for (const TFamily* family :
       {&probeSuccess, &probeDuration, &ended, &checkSuccess, &checkDuration})
    family->AppendTo(text);
  for (const TMeasureFamily& m : measures) m.Family.AppendTo(text);
  return text;
}
