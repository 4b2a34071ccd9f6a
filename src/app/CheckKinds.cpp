#include "CheckKinds.h"

#include <algorithm>
#include <cstdio>

#include "platform/SysUtils.h"
#include "uMainDNS.h"
#include "uMainNTP.h"
#include "uMainTFTP.h"

namespace {

std::vector<const TCheckKind*>& Table() {
  // Adding a kind of check is its own files and one row here.
  static std::vector<const TCheckKind*> table = {
      &TftpCheckKind,
      &NtpCheckKind,
      &DnsCheckKind,
  };
  return table;
}

std::string Figure(double value, bool seconds) {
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
  if (status > Status) Status = status;
  Why += (Why.empty() ? "" : ", ") + why;
}

void TCheckJudgement::Beyond(const std::string& what, double value,
                             const std::optional<double>& warning,
                             const std::optional<double>& critical, bool seconds) {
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
  for (const TCheckKind* kind : Table())
    if (SameText(key, kind->Key)) return kind;
  return nullptr;
}

void AddCheckKind(const TCheckKind& kind) {
  if (std::find(Table().begin(), Table().end(), &kind) == Table().end()) Table().push_back(&kind);
}

void RemoveCheckKind(const TCheckKind& kind) {
  Table().erase(std::remove(Table().begin(), Table().end(), &kind), Table().end());
}
