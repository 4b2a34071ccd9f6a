#include "Formats.h"

#include <cstdio>
#include <map>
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

}  // namespace

std::string JoinMessageLines(const std::string& message, const std::string& separator) {
  std::vector<std::string> lines;
  SplitLines(message, lines);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) joined += (i > 0 ? separator : "") + lines[i];
  return joined;
}

TCheckStatus RunStatus(const TRunResult& run) {
  if (run.RunError) return csCritical;
  for (const TCheckReport& check : run.Checks)
    if (!check.Answered) return csCritical;
  return csOK;
}

std::string TextOutput(const TRunResult& run) {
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

std::string JsonOutput(const TRunResult& run, const TRunInfo& info) {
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
  const TCheckStatus status = RunStatus(run);
  add("program", JsonString("tolvane-check"));
  add("version", JsonString(info.Version));
  add("ini", JsonString(info.IniPath));
  add("profile", JsonString(info.Profile));
  add("status", JsonString(status == csOK ? "OK" : "CRITICAL"));
  add("exit_status", std::to_string(status));
  std::vector<std::string> checks;
  for (const TCheckReport& c : run.Checks) {
    TJsonObject check;
    check.Add("kind", JsonString(c.Kind));
    check.Add("server", JsonString(c.Server));
    check.Add("outcome", JsonString(c.Answered ? "answered" : "failed"));
    check.Add("error", c.Answered ? "null" : JsonString(c.Error));
    check.Add("seconds", JsonNumber(c.Seconds));
    if (c.Kind == "tftp") check.Add("size", std::to_string(c.FileSize));
    if (c.Kind == "ntp") {
      check.Add("server_time",
                c.HasTime ? JsonString(IsoTime(c.ServerTime, c.UtcOffsetMinutes)) : "null");
      check.Add("offset_seconds", c.HasTime ? JsonNumber(c.OffsetSeconds) : "null");
      check.Add("round_trip_seconds", c.HasTime ? JsonNumber(c.RoundTripSeconds) : "null");
      const TClockSetting& clock = c.ClockSetting;
      const auto orNull = [](const std::string& text) {
        return text.empty() ? std::string("null") : JsonString(text);
      };
      check.Add("clock_set", clock.Set ? "true" : "false");
      check.Add("clock_reason", clock.Set ? "null" : orNull(clock.Reason));
      check.Add("clock_error_name", orNull(clock.ErrorName));
      check.Add("clock_error_message", orNull(clock.ErrorMessage));
    }
    if (c.Kind == "dns") {
      check.Add("query", JsonString(info.QueryName));
      check.Add("records", c.RecordsJson.empty() ? "[]" : c.RecordsJson);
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

std::string PluginOutput(const TRunResult& run) {
  const TCheckStatus status = RunStatus(run);
  std::string line = "TOLVANE ";
  if (status == csOK) {
    line += "OK - " + std::to_string(run.Checks.size()) + " of " +
            std::to_string(run.Checks.size()) + " checks answered";
  } else {
    line += "CRITICAL - ";
    std::string failures;
    for (const TCheckReport& c : run.Checks) {
      if (c.Answered) continue;
      failures += (failures.empty() ? "" : "; ") + c.Kind + " " + PluginText(c.Server) + ": " +
                  OneLine(c.Error.empty() ? "failed" : c.Error);
    }
    if (run.RunError)
      failures +=
          (failures.empty() ? "" : "; ") + std::string("run ended: ") + OneLine(*run.RunError);
    line += failures;
  }
  // Performance data: each check's time, the NTP offset, the TFTP size and
  // the number of DNS records. A server checked twice gets "#2" on its
  // labels, so that no label stands twice.
  std::map<std::string, int> seen;
  std::string perf;
  const auto add = [&](const std::string& label, const std::string& value) {
    perf += " " + Label(label) + "=" + value;
  };
  for (const TCheckReport& c : run.Checks) {
    std::string name = c.Kind + " " + c.Server;
    if (const int n = ++seen[name]; n > 1) name += " #" + std::to_string(n);
    add(name + " time", JsonNumber(c.Seconds) + "s");
    if (c.Kind == "tftp") add(name + " size", std::to_string(c.FileSize) + "B");
    if (c.Kind == "ntp" && c.HasTime) add(name + " offset", JsonNumber(c.OffsetSeconds) + "s");
    if (c.Kind == "dns") add(name + " records", std::to_string(c.RecordCount));
  }
  if (!perf.empty()) line += " |" + perf;
  std::string out = line + "\n";
  for (const std::string& report : run.Lines) out += PluginText(report) + "\n";
  return out;
}
