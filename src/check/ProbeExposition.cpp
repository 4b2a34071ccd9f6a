#include "ProbeExposition.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "app/HeadlessRun.h"
#include "app/uMain.h"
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

TProbeRun RunProbeProfile(const std::string& iniPath, const std::string& profile) {
  // The headless run's clock permission is per run, so overlapping scrapes
  // need nothing shared: none of them may set the clock.
  const THeadlessRun headless = ProbeProfile(iniPath, profile);
  TProbeRun run;
  for (const TCheckFound& found : headless.Findings) {
    TProbeCheck check;
    check.Kind = CheckKindName(found.Kind);
    check.Server = found.Server;
    check.Answered = found.Answered;
    check.Seconds = found.Seconds;
    check.FileSize = found.FileSize;
    check.HasTime = found.Kind == TCheckKind::Ntp && found.HasTime;
    check.OffsetSeconds = found.OffsetSeconds;
    check.RoundTripSeconds = found.RoundTripSeconds;
    check.RecordCount = static_cast<int>(found.Records.size());
    if (found.Kind == TCheckKind::Dns) check.Verdict = DnsVerdictName(found.Verdict);
    run.Checks.push_back(std::move(check));
  }
  run.Error = headless.RunError;
  return run;
}

bool ProbeSucceeded(const std::optional<TProbeRun>& run) {
  return run && !run->Error && !run->Checks.empty() &&
         std::all_of(run->Checks.begin(), run->Checks.end(),
                     [](const TProbeCheck& c) { return c.Answered; });
}

std::string LabelValue(const std::string& bytes) {
  std::string escaped;
  for (char c : VisibleUtf8(bytes)) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string ProbeMetrics(const std::optional<TProbeRun>& run, double durationSeconds) {
  const bool success = ProbeSucceeded(run);
  TFamily probeSuccess("probe_success", "gauge",
                       "Whether every check of the profile answered in the scrape's time.");
  TFamily probeDuration("probe_duration_seconds", "gauge", "How long the probe took.");
  TFamily ended("tolvane_probe_run_ended", "gauge",
                "Whether the profile's run ended before the answer was due.");
  TFamily checkSuccess("tolvane_check_success", "gauge",
                       "Whether the check answered (1) or wrote an Error line (0).");
  TFamily checkDuration("tolvane_check_duration_seconds", "gauge", "How long the check took.");
  TFamily ntpOffset("tolvane_ntp_offset_seconds", "gauge",
                    "The NTP server's time less this machine's.");
  TFamily ntpRoundTrip("tolvane_ntp_round_trip_seconds", "gauge",
                       "The NTP exchange's round trip, less the server's own time.");
  TFamily tftpSize("tolvane_tftp_size_bytes", "gauge", "The bytes of the TFTP file that arrived.");
  TFamily dnsRecords("tolvane_dns_records", "gauge", "The records of the DNS server's answer.");

  probeSuccess.Add(success ? 1 : 0);
  probeDuration.Add(durationSeconds);
  ended.Add(run ? 1 : 0);
  // A profile may name one server twice (dns=a;a): the exposition format
  // allows one sample per label set, so the first check of a kind and server
  // stands for it here; probe_success counts every one.
  std::set<std::pair<std::string, std::string>> seen;
  if (run) {
    for (const TProbeCheck& check : run->Checks) {
      if (!seen.emplace(check.Kind, check.Server).second) continue;
      const std::vector<std::pair<std::string, std::string>> labels{{"check", check.Kind},
                                                                    {"server", check.Server}};
      checkSuccess.Add(labels, check.Answered ? 1 : 0);
      checkDuration.Add(labels, check.Seconds);
      if (check.Kind == "ntp" && check.HasTime) {
        ntpOffset.Add(labels, check.OffsetSeconds);
        ntpRoundTrip.Add(labels, check.RoundTripSeconds);
      } else if (check.Kind == "tftp") {
        tftpSize.Add(labels, static_cast<double>(check.FileSize));
      } else if (check.Kind == "dns") {
        dnsRecords.Add(
            {{"check", check.Kind}, {"server", check.Server}, {"verdict", check.Verdict}},
            check.RecordCount);
      }
    }
  }
  std::string text;
  for (const TFamily* family : {&probeSuccess, &probeDuration, &ended, &checkSuccess,
                                &checkDuration, &ntpOffset, &ntpRoundTrip, &tftpSize, &dnsRecords})
    family->AppendTo(text);
  return text;
}
