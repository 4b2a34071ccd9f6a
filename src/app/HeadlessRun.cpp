#include "HeadlessRun.h"

#include "CheckRun.h"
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
                                std::function<void(const TCheckFound&)> onCheckEnd) {
  THeadlessRun run;
  TQuietScreen screen;
  TForm1 form(screen, ModuleFileName());
  form.MaySetClock = setClock;
  form.KeepTftpFile = false;
  // Not the window's start-up (FormCreate): that would write the defaults
  // where the file is missing, and their servers are the operator's.
  form.IniFile = std::make_unique<TIniFile>(iniPath);
  TCheckRun checks(form, std::move(stop));
  checks.OnCheckEnd = [&](const TCheckFound& found) {
    run.Findings.push_back(found);
    if (onCheckEnd) onCheckEnd(found);
  };
  HandleEvent(screen, [&] { checks.Run(profile); });
  run.Stopped = checks.Stopped();
  run.Lines = form.RichEdit1.Lines();
  run.RunError = screen.Message;
  return run;
}

TCheckJudgement JudgeCheck(const TCheckFound& found, const TThresholds& thresholds) {
  TCheckJudgement judgement;
  // A check its run broke off found nothing to judge.
  if (found.Stopped) {
    judgement.Worse(csCritical, "stopped");
    return judgement;
  }
  if (found.Kind->Judge != nullptr) found.Kind->Judge(found, thresholds, judgement);
  judgement.Beyond("time", found.Seconds, thresholds.TimeWarning, thresholds.TimeCritical);
  return judgement;
}

TCheckStatus WorstStatus(const THeadlessRun& run, const TThresholds& thresholds) {
  if (run.RunError) return csCritical;
  if (run.Findings.empty()) return csUnknown;
  TCheckStatus worst = csOK;
  for (const TCheckFound& found : run.Findings) {
    const TCheckStatus status = JudgeCheck(found, thresholds).Status;
    if (status > worst) worst = status;
  }
  return worst;
}
