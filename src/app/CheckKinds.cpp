/*
 * Keeps the list of check kinds and turns measured values into a state with reasons. Lookup,
 * adding and removing all work on one shared vector of pointers, so a change made through one is
 * seen by the others. Threshold text goes through TRange::Parse into a range, Alerts tests a value
 * against it, and the Beyond overloads pass what they find to Worse, which gathers the state and
 * its reasons.
 */
#include "CheckKinds.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/SysUtils.h"
#include "uMainDNS.h"
#include "uMainNTP.h"
#include "uMainTFTP.h"

namespace {

// The vector is built on the first call, so it is ready however early a caller asks. It holds
// addresses, so a kind must outlive its place in it.
std::vector<const TCheckKind*>& Table() {
  // Adding a kind of check is its own files and one row here.
  static std::vector<const TCheckKind*> table = {
      &TftpCheckKind,
      &NtpCheckKind,
      &DnsCheckKind,
  };
  return table;
}

std::string Figure(double value, bool seconds = true) {
  // %g keeps six significant digits, so 10.0000001 against a limit of 10 reads "10 s > 10 s".
  char text[32];
  std::snprintf(text, sizeof text, seconds ? "%g s" : "%g", value);
  return text;
}

}  // namespace

const char* StatusName(TCheckStatus status) {
  switch (status) {
    case csOK:
      return "OK";
    case csWarning:
      return "WARNING";
    case csCritical:
      return "CRITICAL";
    case csUnknown:
      break;
  }
  return "UNKNOWN";
}

void TCheckJudgement::Worse(TCheckStatus status, const std::string& why) {
  // The state only climbs, by enum value, so UNKNOWN outranks CRITICAL. The reason is added even
  // when the state stays as it was.
  if (status > Status) Status = status;
  Why += (Why.empty() ? "" : ", ") + why;
}

TRange::TRange(double high) : High(high) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", high);
  Text = text;
}

std::optional<TRange> TRange::Parse(const std::string& text) {
  // A number as a whole, finite; no blank before it, which strtod would skip.
  const auto number = [](const std::string& part) -> std::optional<double> {
    if (part.empty() || std::isspace(static_cast<unsigned char>(part[0]))) return std::nullopt;
    char* end = nullptr;
    // strtod sets errno on failure but never clears it; a leftover value would refuse a good
    // number.
    errno = 0;
    const double value = std::strtod(part.c_str(), &end);
    if (end != part.c_str() + part.size() || errno != 0 || !std::isfinite(value))
      return std::nullopt;
    return value;
  };
  TRange range;
  range.Text = text;
  std::string rest = text;
  if (!rest.empty() && rest[0] == '@') {
    range.Inside = true;
    rest.erase(0, 1);
  }
  const std::size_t colon = rest.find(':');
  if (colon == std::string::npos) {
    // Low keeps its default 0 here, so "10" alerts at -1 as well as at 11.
    range.High = number(rest);
    if (!range.High) return std::nullopt;
  } else {
    const std::string low = rest.substr(0, colon);
    const std::string high = rest.substr(colon + 1);
    if (low.empty() && high.empty()) return std::nullopt;
    // An empty start also leaves Low at 0: ":10" means the same as "10".
    if (low == "~")
      range.Low.reset();
    else if (!low.empty() && !(range.Low = number(low)))
      return std::nullopt;
    if (!high.empty() && !(range.High = number(high))) return std::nullopt;
  }
  // This also refuses a plain "-5", whose implied start 0 lies above it. Equal ends pass: "10:10"
  // alerts at everything but 10.
  if (range.Low && range.High && *range.Low > *range.High) return std::nullopt;
  return range;
}

bool TRange::Alerts(double value) const {
  const bool inside = (!Low || value >= *Low) && (!High || value <= *High);
  return Inside ? inside : !inside;
}

void TCheckJudgement::Beyond(const std::string& what, double value,
                             const std::optional<TRange>& warning,
                             const std::optional<TRange>& critical) {
  // What a range alerts at: past one of its ends, or inside it.
  const auto why = [&](const TRange& range) {
    std::string said = what + " " + Figure(value);
    if (range.Inside) return said + " in " + range.Text;
    if (range.High && value > *range.High) return said + " > " + Figure(*range.High);
    // Neither inside nor above High, the value is below Low.
    return said + " < " + Figure(range.Low.value_or(0));
  };
  // Critical goes first, so a value past both ranges gives one reason, not two.
  if (critical && critical->Alerts(value))
    Worse(csCritical, why(*critical));
  else if (warning && warning->Alerts(value))
    Worse(csWarning, why(*warning));
}

void TCheckJudgement::Beyond(const std::string& what, double value,
                             const std::optional<double>& warning,
                             const std::optional<double>& critical, bool seconds) {
  // Strictly above: a value equal to its threshold is still fine.
  if (critical && value > *critical)
    Worse(csCritical, what + " " + Figure(value, seconds) + " > " + Figure(*critical, seconds));
  else if (warning && value > *warning)
    Worse(csWarning, what + " " + Figure(value, seconds) + " > " + Figure(*warning, seconds));
}

TFields FieldsOf(const TCheckFound& found) {
  return found.Kind->Fields != nullptr ? found.Kind->Fields(found) : TFields{};
}

std::vector<TMeasure> MeasuresOf(const TCheckFound& found, const TThresholds& thresholds) {
  return found.Kind->Measures != nullptr ? found.Kind->Measures(found, thresholds)
                                         : std::vector<TMeasure>{};
}

std::vector<std::string> NotesOf(const TCheckFound& found) {
  return found.Kind->Notes != nullptr ? found.Kind->Notes(found) : std::vector<std::string>{};
}

const std::vector<const TCheckKind*>& CheckKinds() { return Table(); }

const TCheckKind* FindCheckKind(const std::string& key) {
  // The first match wins, so an added kind cannot replace an earlier one with the same key.
  for (const TCheckKind* kind : Table())
    if (SameText(key, kind->Key)) return kind;
  return nullptr;
}

void AddCheckKind(const TCheckKind& kind) {
  // Compared by address, so adding the same object twice leaves one row.
  if (std::find(Table().begin(), Table().end(), &kind) == Table().end()) Table().push_back(&kind);
}

void RemoveCheckKind(const TCheckKind& kind) {
  Table().erase(std::remove(Table().begin(), Table().end(), &kind), Table().end());
}
