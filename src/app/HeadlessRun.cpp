#include "HeadlessRun.h"

#include <cmath>
#include <cstdio>

#include "platform/IniFiles.h"
#include "platform/SysUtils.h"

namespace {

// The screen of a form that nobody looks at.
class TQuietScreen : public TFormScreen {
 public:
  void Repaint() override {}
  void ShowError(const std::string& message) override { Message = message; }
  std::optional<std::string> Message;
};

std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", value);
  return text;
}

std::string DnsWhy(const TCheckFound& found) {
  switch (found.Verdict) {
    case TDnsVerdict::Full:
      return "";
    case TDnsVerdict::MinimalAny:
      return "minimal ANY answer (RFC 8482)";
    case TDnsVerdict::Truncated:
      return "truncated answer (TC)";
    case TDnsVerdict::NoRecords:
      return "NOERROR without records";
    case TDnsVerdict::NxDomain:
      return "NXDOMAIN";
    case TDnsVerdict::Refused:
      return "REFUSED";
    case TDnsVerdict::NotImp:
      return "NOTIMP";
    case TDnsVerdict::ServFail:
      return "SERVFAIL";
    case TDnsVerdict::FormErr:
      return "FORMERR";
    case TDnsVerdict::OtherRCode:
      return "RCODE " + std::to_string(found.RCode);
    case TDnsVerdict::Malformed:
      return "unreadable answer: " + found.Error;
    case TDnsVerdict::NoAnswer:
      break;
  }
  return "no answer: " + found.Error;
}

}  // namespace

std::optional<std::string> FindProfile(const std::string& iniPath, const std::string& profile) {
  for (const std::string& section : TIniFile(iniPath).ReadSections())
    if (SameText(section, profile)) return section;
  return std::nullopt;
}

THeadlessRun RunProfileHeadless(const std::string& iniPath, const std::string& profile,
                                bool setClock) {
  THeadlessRun run;
  TQuietScreen screen;
  TForm1 form(screen, ModuleFileName());
  form.MaySetClock = setClock;
  // Not the window's start-up (FormCreate): that would write the defaults
  // where the file is missing, and their servers are the operator's.
  form.IniFile = std::make_unique<TIniFile>(iniPath);
  form.OnCheckDone = [&](const TCheckFound& found) { run.Findings.push_back(found); };
  HandleEvent(screen, [&] { form.GoProfile(profile); });
  run.Lines = form.RichEdit1.Lines();
  run.RunError = screen.Message;
  return run;
}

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

TCheckJudgement JudgeCheck(const TCheckFound& found, const TThresholds& thresholds) {
  TCheckJudgement judgement;
  const auto worse = [&](TCheckStatus status, const std::string& why) {
    if (status > judgement.Status) judgement.Status = status;
    judgement.Why += (judgement.Why.empty() ? "" : ", ") + why;
  };
  const auto beyond = [&](const char* what, double value, const std::optional<double>& warning,
                          const std::optional<double>& critical) {
    if (critical && value > *critical)
      worse(csCritical, std::string(what) + " " + Seconds(value) + " > " + Seconds(*critical));
    else if (warning && value > *warning)
      worse(csWarning, std::string(what) + " " + Seconds(value) + " > " + Seconds(*warning));
  };

  switch (found.Kind) {
    case TCheckKind::Tftp:
      if (!found.Answered) {
        worse(csCritical, found.TftpFault == TTftpFault::NotFound   ? "file not found"
                          : found.TftpFault == TTftpFault::NoAnswer ? "no answer"
                                                                    : found.Error);
      }
      if (!thresholds.ExpectSha256.empty() && !SameText(found.Sha256, thresholds.ExpectSha256))
        worse(csCritical,
              found.Sha256.empty()
                  ? "no file to compare with the expected SHA-256"
                  : "SHA-256 " + found.Sha256 + " is not the expected " + thresholds.ExpectSha256);
      break;
    case TCheckKind::Ntp:
      if (!found.Answered) worse(csCritical, found.Error.empty() ? "no answer" : found.Error);
      if (found.HasTime)
        beyond("offset", std::fabs(found.OffsetSeconds), thresholds.OffsetWarning,
               thresholds.OffsetCritical);
      break;
    case TCheckKind::Dns:
      switch (found.Verdict) {
        case TDnsVerdict::Full:
          break;
        case TDnsVerdict::MinimalAny:
        case TDnsVerdict::Truncated:
        case TDnsVerdict::NoRecords:
          worse(csWarning, DnsWhy(found));
          break;
        default:
          worse(csCritical, DnsWhy(found));
          break;
      }
      break;
  }
  beyond("time", found.Seconds, thresholds.TimeWarning, thresholds.TimeCritical);
  return judgement;
}

TCheckStatus WorstStatus(const THeadlessRun& run, const TThresholds& thresholds) {
  TCheckStatus worst = run.RunError ? csCritical : csOK;
  for (const TCheckFound& found : run.Findings) {
    const TCheckStatus status = JudgeCheck(found, thresholds).Status;
    if (status > worst) worst = status;
  }
  return worst;
}
