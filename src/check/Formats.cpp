#include "Formats.h"

#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "JsonText.h"
#include "platform/SysUtils.h"
#include "platform/VisibleChars.h"

namespace {

// A local DateTime with the offset from UTC that was in force: ISO 8601.
std::string IsoTime(TDateTime value, int utcOffsetMinutes) {
  const TSystemTime st = DateTimeToSystemTime(value);
  const int offset = utcOffsetMinutes < 0 ? -utcOffsetMinutes : utcOffsetMinutes;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", st.Year,
                st.Month, st.Day, st.Hour, st.Minute, st.Second, st.Millisecond,
                utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

// Plugin output: a "|" on the status line or on any line of the long output
// starts performance data, so one that is not ours is shown as U+00A6 (a
// broken bar). After the visible form, which has made the line one line and
// left no control byte in it.
std::string PluginText(const std::string& text) {
  std::string shown;
  for (const char c : VisibleUtf8(text))
    shown += c == '|' ? std::string("\xC2\xA6") : std::string(1, c);
  return shown;
}

// A performance-data label: quoted, in the visible form, and without the
// characters the format reserves: "'" (the quote), "=" (before the value)
// and "|" (performance data start), each written as "_".
std::string Label(const std::string& text) {
  std::string label;
  for (const char c : VisibleUtf8(text)) label += (c == '\'' || c == '=' || c == '|') ? '_' : c;
  return "'" + label + "'";
}

// A status-line text on one line: the lines of a message joined with " / ".
std::string OneLine(const std::string& text) { return PluginText(JoinMessageLines(text, " / ")); }

std::string TextsJson(const std::vector<std::string>& texts) {
  std::string json = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) json += (i > 0 ? ", " : "") + JsonString(texts[i]);
  return json + "]";
}

// The records as one JSON array: each its type, owner, TTL and the fields
// its kind has (app/DnsRecordKinds.h).
std::string RecordsJson(const std::vector<TRecordFinding>& records) {
  std::string json = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    const TRecordFinding& record = records[i];
    TJsonObject fields;
    for (const TRecordField& f : record.Fields) {
      fields.Add(f.Name, f.Kind == TRecordField::Number     ? std::to_string(f.NumberValue)
                         : f.Kind == TRecordField::TextList ? TextsJson(f.Texts)
                                                            : JsonString(f.TextValue));
    }
    TJsonObject item;
    item.Add("type", JsonString(record.TypeName));
    item.Add("owner", JsonString(record.Owner));
    item.Add("ttl", std::to_string(record.TTL));
    item.Add("fields", fields.Text());
    json += (i > 0 ? ", " : "") + item.Text();
  }
  return json + "]";
}

const char* FaultName(TTftpFault fault) {
  switch (fault) {
    case TTftpFault::NotFound:
      return "file_not_found";
    case TTftpFault::NoAnswer:
      return "no_answer";
    case TTftpFault::Other:
      return "other";
    case TTftpFault::None:
      break;
  }
  return nullptr;
}

// A threshold in performance data: the number, or nothing when not set.
std::string PerfThreshold(const std::optional<double>& value) {
  return value ? JsonNumber(*value) : std::string();
}

}  // namespace

std::string JoinMessageLines(const std::string& message, const std::string& separator) {
  std::vector<std::string> lines;
  SplitLines(message, lines);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) joined += (i > 0 ? separator : "") + lines[i];
  return joined;
}

std::string TextOutput(const THeadlessRun& run) {
  std::string text;
  for (const std::string& line : run.Lines) text += VisibleUtf8(line) + "\n";
  return text;
}

std::string ErrorText(const std::string& message) {
  std::vector<std::string> lines;
  SplitLines(message, lines);
  std::string text;
  for (const std::string& line : lines) text += VisibleUtf8(line) + "\n";
  return text;
}

std::string JsonOutput(const THeadlessRun& run, const TRunInfo& info,
                       const TThresholds& thresholds) {
  // One member a line, and one check or report line a line, so that a person
  // can read it too.
  std::string doc = "{";
  const auto add = [&](const std::string& name, const std::string& value) {
    doc += (doc.size() > 1 ? ",\n  " : "\n  ") + JsonString(name) + ": " + value;
  };
  const auto list = [](const std::vector<std::string>& items) {
    if (items.empty()) return std::string("[]");
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
      text += (i > 0 ? ",\n    " : "\n    ") + items[i];
    return text + "\n  ]";
  };
  const auto orNull = [](const std::string& text) {
    return text.empty() ? std::string("null") : JsonString(text);
  };
  const TCheckStatus status = RunStatus(run, thresholds);
  add("program", JsonString("tolvane-check"));
  add("version", JsonString(info.Version));
  add("ini", JsonString(info.IniPath));
  add("profile", JsonString(info.Profile));
  add("status", JsonString(StatusName(status)));
  add("exit_status", std::to_string(status));
  std::vector<std::string> checks;
  for (const TCheckFound& c : run.Findings) {
    const TCheckJudgement judgement = JudgeCheck(c, thresholds);
    TJsonObject check;
    check.Add("kind", JsonString(CheckKindName(c.Kind)));
    check.Add("server", JsonString(c.Server));
    check.Add("outcome", JsonString(c.Answered ? "answered" : "failed"));
    check.Add("error", c.Answered ? "null" : JsonString(c.Error));
    check.Add("seconds", JsonNumber(c.Seconds));
    check.Add("status", JsonString(StatusName(judgement.Status)));
    check.Add("status_reason", orNull(judgement.Why));
    if (c.Kind == TCheckKind::Tftp) {
      check.Add("size", std::to_string(c.FileSize));
      check.Add("sha256", orNull(c.Sha256));
      const char* fault = FaultName(c.TftpFault);
      check.Add("fault", fault != nullptr ? JsonString(fault) : "null");
    }
    if (c.Kind == TCheckKind::Ntp) {
      check.Add("server_time",
                c.HasTime ? JsonString(IsoTime(c.ServerTime, c.UtcOffsetMinutes)) : "null");
      check.Add("offset_seconds", c.HasTime ? JsonNumber(c.OffsetSeconds) : "null");
      check.Add("round_trip_seconds", c.HasTime ? JsonNumber(c.RoundTripSeconds) : "null");
      check.Add("reply_rejected", c.NtpRejection == TNtpRejection::None
                                      ? "null"
                                      : JsonString(NtpRejectionText(c.NtpRejection)));
      const TClockSetting& clock = c.ClockSetting;
      check.Add("clock_set", clock.Set ? "true" : "false");
      check.Add("clock_reason", clock.Set ? "null" : orNull(clock.Reason));
      check.Add("clock_error_name", orNull(clock.ErrorName));
      check.Add("clock_error_message", orNull(clock.ErrorMessage));
    }
    if (c.Kind == TCheckKind::Dns) {
      check.Add("query", JsonString(info.QueryName));
      check.Add("records", RecordsJson(c.Records));
      check.Add("verdict", JsonString(DnsVerdictName(c.Verdict)));
      const bool replied = c.RCode >= 0;
      check.Add("rcode", replied ? std::to_string(c.RCode) : "null");
      TJsonObject flags;
      flags.Add("aa", c.AA ? "true" : "false");
      flags.Add("tc", c.TC ? "true" : "false");
      flags.Add("ra", c.RA ? "true" : "false");
      check.Add("flags", replied ? flags.Text() : "null");
    }
    checks.push_back(check.Text());
  }
  add("checks", list(checks));
  add("run_error", run.RunError ? JsonString(JoinMessageLines(*run.RunError, "\n")) : "null");
  std::vector<std::string> report;
  for (const std::string& line : run.Lines) report.push_back(JsonString(line));
  add("report", list(report));
  return doc + "\n}\n";
}

std::string PluginOutput(const THeadlessRun& run, const TThresholds& thresholds) {
  const TCheckStatus status = RunStatus(run, thresholds);
  std::string line = std::string("TOLVANE ") + StatusName(status) + " - ";
  if (status == csOK) {
    line += std::to_string(run.Findings.size()) + " of " + std::to_string(run.Findings.size()) +
            " checks answered";
  } else {
    // The checks that are not OK, the worst first (in run order among
    // equals), so that the line names the worst check even when a
    // monitoring system cuts it short.
    std::string problems;
    for (int state = csCritical; state > csOK; --state) {
      for (const TCheckFound& c : run.Findings) {
        const TCheckJudgement judgement = JudgeCheck(c, thresholds);
        if (judgement.Status != state) continue;
        problems += (problems.empty() ? "" : "; ") + std::string(CheckKindName(c.Kind)) + " " +
                    PluginText(c.Server) + ": " +
                    OneLine(judgement.Why.empty() ? "failed" : judgement.Why);
      }
    }
    if (run.RunError)
      problems +=
          (problems.empty() ? "" : "; ") + std::string("run ended: ") + OneLine(*run.RunError);
    line += problems;
  }
  // Performance data: each check's time, the NTP offset, the TFTP size and
  // the number of DNS records, with the thresholds that apply. A server
  // checked twice gets "#2" on its labels, so that no label stands twice.
  std::map<std::string, int> seen;
  std::string perf;
  // value[UOM];warn;crit;min, without the empty fields at the end.
  const auto add = [&](const std::string& label, std::string value) {
    while (!value.empty() && value.back() == ';') value.pop_back();
    perf += " " + Label(label) + "=" + value;
  };
  const std::string time =
      ";" + PerfThreshold(thresholds.TimeWarning) + ";" + PerfThreshold(thresholds.TimeCritical);
  for (const TCheckFound& c : run.Findings) {
    std::string name = std::string(CheckKindName(c.Kind)) + " " + c.Server;
    if (const int n = ++seen[name]; n > 1) name += " #" + std::to_string(n);
    add(name + " time", JsonNumber(c.Seconds) + "s" + time + ";0");
    if (c.Kind == TCheckKind::Tftp) add(name + " size", std::to_string(c.FileSize) + "B;;;0");
    if (c.Kind == TCheckKind::Ntp && c.HasTime)
      add(name + " offset", JsonNumber(c.OffsetSeconds) + "s;" +
                                PerfThreshold(thresholds.OffsetWarning) + ";" +
                                PerfThreshold(thresholds.OffsetCritical));
    if (c.Kind == TCheckKind::Dns)
      add(name + " records", std::to_string(c.Records.size()) + ";;;0");
  }
  if (!perf.empty()) line += " |" + perf;
  std::string out = line + "\n";
  for (const std::string& report : run.Lines) out += PluginText(report) + "\n";
  for (const TCheckFound& c : run.Findings) {
    if (c.Kind == TCheckKind::Tftp && !c.Sha256.empty())
      out += "SHA-256 of the file from " + PluginText(c.Server) + ": " + c.Sha256 + "\n";
  }
  return out;
}
