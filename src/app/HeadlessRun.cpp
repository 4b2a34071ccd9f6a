#include "HeadlessRun.h"

#include "CheckRun.h"
#include "platform/IniFiles.h"
#include "platform/SysUtils.h"

namespace {

// A message's lines (CR LF, lone CR or LF) with a line feed between.
std::string JoinLines(const std::string& message) {
  std::vector<std::string> lines;
  SplitLines(message, lines);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) joined += (i > 0 ? "\n" : "") + lines[i];
  return joined;
}

// The screen of a form that nobody looks at.
class TQuietScreen : public TFormScreen {
 public:
  void Repaint() override {}
  // Stays unset when the handler ends normally, which is how RunError tells a finished run from a
  // broken one.
  void ShowError(const std::string& message) override { Message = message; }
  std::optional<std::string> Message;
};

}  // namespace

std::optional<std::string> FindProfile(const std::string& iniPath, const std::string& profile) {
  for (const std::string& section : TIniFile(iniPath).ReadSections())
    if (SameText(section, profile)) return section;
  return std::nullopt;
}

std::vector<std::string> ListProfiles(const std::string& iniPath) {
  return TIniFile(iniPath).ReadSections();
}

THeadlessRun RunProfileHeadless(const std::string& iniPath, const std::string& profile,
                                bool setClock, std::shared_ptr<TIdStopEvent> stop,
                                const THeadlessWatch& watch, TIdFamily family,
                                bool dnsTcpFallback) {
  THeadlessRun run;
  TQuietScreen screen;
  TForm1 form(screen, ModuleFileName());
  form.MaySetClock = setClock;
  form.KeepTftpFile = false;
  form.Family = family;
  form.DnsTcpFallback = dnsTcpFallback;
  // Not the window's start-up (FormCreate): that would write the defaults
  // where the file is missing, and their servers are the operator's.
  form.IniFile = std::make_unique<TIniFile>(iniPath);
  TCheckRun checks(form, std::move(stop));
  checks.OnCheckStart = watch.OnCheckStart;
  checks.OnCheckEnd = [&](const TCheckFound& found) {
    run.Findings.push_back(found);
    if (watch.OnCheckEnd) watch.OnCheckEnd(found);
  };
  HandleEvent(screen, [&] { checks.Run(profile); });
  run.Stopped = checks.Stopped();
  run.Lines = form.RichEdit1.Lines();
  run.RunError = screen.Message;
  if (run.RunError && checks.Unfinished()) {
    TCheckFound found = *checks.Unfinished();
    found.Answered = false;
    found.EndedRun = true;
    form.NoteAddress(found);
    found.Error = JoinLines(*run.RunError);
    found.Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - found.Started).count();
    run.Findings.push_back(std::move(found));
  }
  return run;
}

TCheckJudgement JudgeCheck(const TCheckFound& found, const TThresholds& thresholds) {
  TCheckJudgement judgement;
  // A check its run broke off found nothing to judge.
  if (found.Stopped) {
    judgement.Worse(csCritical, "stopped");
    return judgement;
  }
  if (found.EndedRun) {
    judgement.Worse(csCritical, "run ended: " + found.Error);
    return judgement;
  }
  if (found.Kind->Judge != nullptr) found.Kind->Judge(found, thresholds, judgement);
  judgement.Beyond("time", found.Seconds, thresholds.TimeWarning, thresholds.TimeCritical);
  return judgement;
}

TCheckStatus WorstStatus(const THeadlessRun& run, const TThresholds& thresholds) {
  if (run.RunError) return csCritical;
  if (run.TimedOut) {
    // The check the limit broke off is no finding of its server.
    for (const TCheckFound& found : run.Findings)
      if (!found.Stopped && JudgeCheck(found, thresholds).Status == csCritical) return csCritical;
    return thresholds.TimeoutStatus;
  }
  if (run.Findings.empty()) return csUnknown;
  TCheckStatus worst = csOK;
  for (const TCheckFound& found : run.Findings) {
    const TCheckStatus status = JudgeCheck(found, thresholds).Status;
    if (status > worst) worst = status;
  }
  return worst;
}
