// Every kind of check in one table. A row says which INI key runs the kind,
// its name in every output, how the profile walk reads its key and runs it,
// and how its finding reads for a program: fields (JSON), labelled measures
// (performance data, metrics), notes below the report, and its monitoring
// state. Each kind keeps its row and its own finding in its own files
// (uMainTFTP, uMainNTP, uMainDNS); the table (CheckKinds.cpp) lists the rows,
// and the writers in check/ go through what a row gives, naming no kind.
// This is the result model of a monitoring plugin (a subcheck with its
// state, text and performance data) beside a table of probers.
#pragma once

#include <any>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/FieldValue.h"

class TForm1;
class TIniFile;
struct TCheckKind;

// ---- how a finding stands against a monitoring system's thresholds

// The monitoring-plugin states, which are the exit statuses too; worse is
// greater.
enum TCheckStatus { csOK = 0, csWarning = 1, csCritical = 2, csUnknown = 3 };
// "OK", "WARNING", "CRITICAL", "UNKNOWN".
const char* StatusName(TCheckStatus status);

// A threshold as monitoring plugins write it: "10" (alert outside 0 to
// 10), "10:" (below 10), "~:10" (above 10), "10:20" (outside 10 to 20),
// "@10:20" (inside 10 to 20, the ends included). A plain number is the
// highest value that is still fine.
struct TRange {
  TRange() = default;
  // 0 to High, as a plain number says it.
  TRange(double high);  // NOLINT(google-explicit-constructor): a number is a range
  // Text as the guidelines write it; nothing when it is not one (a start
  // above the end, a number that is not finite).
  static std::optional<TRange> Parse(const std::string& text);

  std::optional<double> Low = 0.0;  // none: "~", no lower end
  std::optional<double> High;       // none: no upper end
  bool Inside = false;              // "@": alert inside, not outside
  std::string Text;                 // as given: performance data shows it so

  bool Alerts(double value) const;
};

// What the caller sets as bad: seconds, each empty when not set.
struct TThresholds {
  std::optional<TRange> OffsetWarning, OffsetCritical;  // |NTP offset| outside this
  // What the NTP offset should be (a server known to run ahead or behind);
  // the offset thresholds then apply to its distance from this.
  std::optional<double> OffsetExpected;
  std::optional<double> StratumWarning, StratumCritical;  // NTP stratum above this
  // NTP root distance (root delay / 2 + root dispersion) above this
  std::optional<double> RootDistanceWarning, RootDistanceCritical;
  std::optional<TRange> TimeWarning, TimeCritical;  // a check's time outside this
  std::string ExpectSha256;  // the TFTP file's digest (hex, any case); empty: any
  // DNS header flags (TDnsFlag bits) an answer must have set, and must not.
  unsigned DnsRequireFlags = 0, DnsForbidFlags = 0;
  // A run its caller's time limit cut short: UNKNOWN, as monitoring plugins
  // say of a time-out, unless the caller wants CRITICAL.
  TCheckStatus TimeoutStatus = csUnknown;
};

struct TCheckJudgement {
  TCheckStatus Status = csOK;
  std::string Why;  // empty when OK: what made it worse, in a few words

  // At least Status from now on, and Why one more reason.
  void Worse(TCheckStatus status, const std::string& why);
  // CRITICAL when Critical alerts at Value, else WARNING when Warning does,
  // each said as "<what> <value> s > <end> s" (or "<", or "in @<range>").
  void Beyond(const std::string& what, double value, const std::optional<TRange>& warning,
              const std::optional<TRange>& critical);
  // CRITICAL when Value is above Critical, else WARNING when above Warning,
  // each said as "<what> <value> s > <threshold> s" (without the unit when
  // the value is no time).
  void Beyond(const std::string& what, double value, const std::optional<double>& warning,
              const std::optional<double>& critical, bool seconds = true);
};

// ---- what one check found

// Told to TForm1::OnCheckDone as a check ends, for a front end that reports
// more than the log's lines. Everything in it is its own copy: it stays valid
// after the next check.
struct TCheckFound {
  TCheckFound(const TCheckKind& kind, std::string server, std::any detail = {})
      : Kind(&kind), Server(std::move(server)), Detail(std::move(detail)) {}

  const TCheckKind* Kind;
  std::string Server;    // as the profile names it
  bool Answered = true;  // the check wrote no Error line
  std::string Error;     // why it did not, as far as the check knows
  double Seconds = 0;    // how long the check took
  // Its run was stopped while it went (CheckRun.h): it did not end, and its
  // Error says "stopped".
  bool Stopped = false;
  // What it raised ended its run (the window's error box), which Error says:
  // the check did not end either.
  bool EndedRun = false;
  // The address its request went to (TIdAddress::Text) and that address's
  // family ("ipv4", "ipv6"); both empty when no request was sent.
  std::string Address, Family;
  // The kind's own finding (TTftpFound, TNtpFound, TDnsFound, ...), which
  // only the kind's own files read.
  std::any Detail;

  template <typename T>
  T& Of() {
    return std::any_cast<T&>(Detail);
  }
  template <typename T>
  const T& Of() const {
    return std::any_cast<const T&>(Detail);
  }

  std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
  // Where its time ends, when that is before the check itself ends (a TFTP
  // download's last acknowledgement, before the wait for a repeat of the
  // last block); else the end.
  std::optional<std::chrono::steady_clock::time_point> Finished;
};

// ---- what a program measures of it

enum class TMeasureUnit { Seconds, Bytes, Count };

// One number a check measured, for performance data and metrics. Its label
// there is "<kind> <server> <Name>" (plugin) or the metric
// tolvane_<kind>_<Name>[_seconds|_bytes] (probe).
struct TMeasure {
  std::string Name;  // "offset", "size", ...
  double Value = 0;
  TMeasureUnit Unit = TMeasureUnit::Count;
  std::string Help;  // what it is, one sentence: a metric's HELP
  // Labels of its metric beyond the check's kind and server (the DNS
  // answer's verdict, say).
  std::vector<std::pair<std::string, std::string>> Labels;
  std::optional<TRange> Warning, Critical;  // the thresholds that apply to it, where set
  std::optional<double> Minimum;            // the least it can be, where there is one
  bool PerfData = true;                     // also in a monitoring plugin's performance data
};

// ---- how the walk takes a key

// One key of a profile, as the walk read it before any check ran: the
// values its kind's check is given, and the servers it will check, one check
// each, in order (none when the check has nothing to do).
struct TKeyChecks {
  const TCheckKind* Kind = nullptr;
  std::vector<std::string> Values;
  std::vector<std::string> Servers;
};

// ---- one row of the table

struct TCheckKind {
  const char* Key;   // the INI key that runs it, matched in either case of its letters
  const char* Name;  // its name in every output ("tftp")
  // What the key Key of Section says (and whatever else of that section the
  // kind reads with it).
  TKeyChecks (*Plan)(const TIniFile& ini, const std::string& section, const std::string& key);
  // Runs the key's checks on the form: they write the report's lines and
  // end each finding with TForm1::CheckDone. What they raise ends the run.
  void (*Run)(TForm1& form, const TKeyChecks& checks);
  // The rest may be null: the kind has none of it.
  // Its finding's fields for a program, after the ones every check has.
  TFields (*Fields)(const TCheckFound& found);
  // Its finding's measures, after the time every check has; with the
  // thresholds that apply to each.
  std::vector<TMeasure> (*Measures)(const TCheckFound& found, const TThresholds& thresholds);
  // Lines a monitoring system shows below the report.
  std::vector<std::string> (*Notes)(const TCheckFound& found);
  // Its part of the finding's state; the time a check took is judged for
  // every kind alike (JudgeCheck, HeadlessRun.h).
  void (*Judge)(const TCheckFound& found, const TThresholds& thresholds,
                TCheckJudgement& judgement);
};

// What a kind's row says of a finding, none where the row has nothing.
TFields FieldsOf(const TCheckFound& found);
std::vector<TMeasure> MeasuresOf(const TCheckFound& found, const TThresholds& thresholds);
std::vector<std::string> NotesOf(const TCheckFound& found);

// The kinds in table order: the order StringIndex counts them in (tftp 1,
// ntp 2, dns 3), then any added below.
const std::vector<const TCheckKind*>& CheckKinds();
// The kind that Key runs (ASCII letters in either case), or null.
const TCheckKind* FindCheckKind(const std::string& key);

// A kind added to the table, after its rows, and taken out again: a kind of
// a test's own. Only while no run goes: the table is read without a lock.
void AddCheckKind(const TCheckKind& kind);
void RemoveCheckKind(const TCheckKind& kind);
