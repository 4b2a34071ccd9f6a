#include "Formats.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "JsonText.h"
#include "platform/SysUtils.h"
#include "platform/VisibleChars.h"

namespace {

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

// A threshold in performance data: the range as it was given, or nothing
// when not set.
std::string PerfThreshold(const std::optional<TRange>& range) {
  return range ? range->Text : std::string();
}

// A measure in performance data: value[UOM];warn;crit;min (the empty fields
// at the end are left off by the writer).
std::string PerfValue(double value, TMeasureUnit unit, const std::optional<TRange>& warning,
                      const std::optional<TRange>& critical, const std::optional<double>& minimum) {
  const char* uom = unit == TMeasureUnit::Seconds ? "s" : unit == TMeasureUnit::Bytes ? "B" : "";
  return JsonNumber(value) + uom + ";" + PerfThreshold(warning) + ";" + PerfThreshold(critical) +
         ";" + (minimum ? JsonNumber(*minimum) : std::string());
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
    check.Add("kind", JsonString(c.Kind->Name));
    check.Add("server", JsonString(c.Server));
    check.Add("outcome", JsonString(c.Answered ? "answered" : "failed"));
    check.Add("error", c.Answered ? "null" : JsonString(c.Error));
    check.Add("seconds", JsonNumber(c.Seconds));
    // Where its request went: none when it sent none.
    check.Add("family", orNull(c.Family));
    check.Add("address", orNull(c.Address));
    check.Add("status", JsonString(StatusName(judgement.Status)));
    check.Add("status_reason", orNull(judgement.Why));
    // Then what its kind found (app/CheckKinds.h).
    for (const auto& [name, value] : FieldsOf(c)) check.Add(name, JsonValue(value));
    checks.push_back(check.Text());
  }
  add("checks", list(checks));
  add("run_error", run.RunError ? JsonString(JoinMessageLines(*run.RunError, "\n")) : "null");
  add("timed_out_after", run.TimedOut ? JsonNumber(*run.TimedOut) : "null");
  std::vector<std::string> report;
  for (const std::string& line : run.Lines) report.push_back(JsonString(line));
  add("report", list(report));
  return doc + "\n}\n";
}

std::string ProblemOutput(const std::string& format, const std::string& problem,
                          const std::string& version) {
  if (format == "json") {
    return "{\n  \"program\": \"tolvane-check\",\n  \"version\": " + JsonString(version) +
           ",\n  \"status\": \"UNKNOWN\",\n  \"exit_status\": 3,\n  \"error\": " +
           JsonString(problem) + "\n}\n";
  }
  return "TOLVANE UNKNOWN - " + OneLine(problem) + "\n";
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
    if (run.TimedOut) {
      // What the time limit broke off comes first: it is why the state is
      // what it is.
      problems = "timed out after " + JsonNumber(*run.TimedOut) + " s";
      for (const TCheckFound& c : run.Findings)
        if (c.Stopped) problems += " in " + std::string(c.Kind->Name) + " " + PluginText(c.Server);
    }
    for (int state = csCritical; state > csOK; --state) {
      for (const TCheckFound& c : run.Findings) {
        if (c.Stopped && run.TimedOut) continue;
        const TCheckJudgement judgement = JudgeCheck(c, thresholds);
        if (judgement.Status != state) continue;
        problems += (problems.empty() ? "" : "; ") + std::string(c.Kind->Name) + " " +
                    PluginText(c.Server) + ": " +
                    OneLine(judgement.Why.empty() ? "failed" : judgement.Why);
      }
    }
    // Said with the check it ended, when it ended one.
    const bool told = std::any_of(run.Findings.begin(), run.Findings.end(),
                                  [](const TCheckFound& c) { return c.EndedRun; });
    if (run.RunError && !told)
      problems +=
          (problems.empty() ? "" : "; ") + std::string("run ended: ") + OneLine(*run.RunError);
    if (problems.empty()) problems = "no check ran";
    line += problems;
  }
  // Performance data: each check's time, then the measures of its kind
  // (app/CheckKinds.h) with the thresholds that apply. A server checked twice
  // gets "#2" on its labels, so that no label stands twice.
  std::map<std::string, int> seen;
  std::string perf;
  // Without the empty fields at the end.
  const auto add = [&](const std::string& label, std::string value) {
    while (!value.empty() && value.back() == ';') value.pop_back();
    perf += " " + Label(label) + "=" + value;
  };
  for (const TCheckFound& c : run.Findings) {
    // A check broke off measured nothing of its server.
    if (c.Stopped) continue;
    std::string name = std::string(c.Kind->Name) + " " + c.Server;
    if (const int n = ++seen[name]; n > 1) name += " #" + std::to_string(n);
    add(name + " time", PerfValue(c.Seconds, TMeasureUnit::Seconds, thresholds.TimeWarning,
                                  thresholds.TimeCritical, 0.0));
    for (const TMeasure& m : MeasuresOf(c, thresholds)) {
      if (m.PerfData)
        add(name + " " + m.Name, PerfValue(m.Value, m.Unit, m.Warning, m.Critical, m.Minimum));
    }
  }
  if (!perf.empty()) line += " |" + perf;
  std::string out = line + "\n";
  for (const std::string& report : run.Lines) out += PluginText(report) + "\n";
  // Then what each kind notes below the report (the TFTP file's digest).
  for (const TCheckFound& c : run.Findings) {
    for (const std::string& note : NotesOf(c)) out += PluginText(note) + "\n";
  }
  return out;
}
