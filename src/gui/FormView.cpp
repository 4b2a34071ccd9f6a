#include "gui/FormView.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "gui/VisibleText.h"

int ScaledToDpi(int n, int dpi) {
  const std::int64_t product = static_cast<std::int64_t>(n) * dpi;
  // Adding half the divisor makes the truncating division round: 2 at 120 dpi gives (240 + 48) /
  // 96 = 3, and -2 mirrors it to -3.
  const std::int64_t half = kLayoutDpi / 2;
  return static_cast<int>(product >= 0 ? (product + half) / kLayoutDpi
                                       : -((-product + half) / kLayoutDpi));
}

FormLayout LayoutAt(int dpi) {
  const auto s = [dpi](int n) { return ScaledToDpi(n, dpi); };
  return FormLayout{s(198), s(134), s(440), s(640), s(29), s(2),  s(22),
                    s(65),  s(176), s(56),  s(63),  s(19), s(100)};
}

namespace {

// One axis of FitOnScreen: the start and length along it.
void FitAlong(int& start, int& length, int areaStart, int areaLength) {
  length = std::min(length, areaLength);
  start = std::clamp(start, areaStart, areaStart + areaLength - length);
}

}  // namespace

ScreenRect FitOnScreen(const ScreenRect& wanted, const ScreenRect& area) {
  if (area.Width <= 0 || area.Height <= 0) return wanted;  // nothing known of the screen
  ScreenRect fitted = wanted;
  FitAlong(fitted.Left, fitted.Width, area.Left, area.Width);
  FitAlong(fitted.Top, fitted.Height, area.Top, area.Height);
  return fitted;
}

const char16_t* const kIdleTitle = u"Tolvane";

std::u16string RunTitle(const std::string& kindName, const std::string& server, int number,
                        int count) {
  // The kind as the status panel names it ("Checking DNS...").
  std::string kind = kindName;
  for (char& c : kind)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const std::string far = " (" + std::to_string(number) + " of " + std::to_string(count) + ")";
  return kIdleTitle + VisibleText(" - Checking " + kind + " ") + VisibleText(server) +
         VisibleText(far);
}

FormView::FormView() : FWindowThread(std::this_thread::get_id()) {}

FormView::~FormView() {
  // The window's own destructor has ended the run (EndRun); this is for a
  // window that did not, and calls none of its primitives.
  JoinRun();
}

bool FormView::OnWindowThread() const { return std::this_thread::get_id() == FWindowThread; }

void FormView::SetForm(TForm1* form) {
  const bool wasRunning = Running();
  EndRun();
  if (wasRunning) {
    ShowRunning(false);
    ShowTitle(kIdleTitle);
    ShowProgress({});
  }
  FForm = form;
  SyncFromForm();
}

void FormView::FormCreate() {
  if (FForm == nullptr) return;
  RunEvent([this] { FForm->FormCreate(); });
  // Also when FormCreate failed to write the INI: the path is where the user
  // then makes one.
  ShowIniPath(VisibleText(FForm->IniPath()));
}

void FormView::RunEvent(const std::function<void()>& event) {
  if (FForm == nullptr || Running()) return;
  HandleEvent(*this, event);
  SyncFromForm();
}

void FormView::Repaint() {
  if (OnWindowThread()) {
    if (!Running()) SyncFromForm();
    PaintNow();
    return;
  }
  // The worker's check is about to wait: the status it set goes to the
  // window, which paints it in its own time. Read here, on the thread that
  // wrote it.
  Post(TPosted(TPosted::pStatus, FForm->StatusPanels[0].Text));
}

void FormView::ShowError(const std::string& message) {
  if (!OnWindowThread()) {
    Post(TPosted(TPosted::pBox, message));
    return;
  }
  // The box runs its own event loop, which paints the window behind it:
  // show what the form holds now, the lines the failed check wrote included.
  if (!Running()) SyncFromForm();
  ShowErrorBox(message);
}

void FormView::StartClicked() {
  if (FForm == nullptr) return;
  if (Running()) {
    FRun->Stop();
    return;
  }
  TForm1* const form = FForm;
  HandleEvent(*this, [&] {
    auto run = std::make_unique<TCheckRun>(*form);
    // Called on the worker, in the middle of the run: copies go to the
    // window's thread.
    run->OnLine = [this](const std::string& line) { Post(TPosted(TPosted::pLine, line)); };
    run->OnCheckStart = [this](const TCheckStart& check) {
      TPosted posted(TPosted::pCheckStart, check.Kind->Name, check.Server);
      posted.Number = check.Number;
      posted.Count = check.Count;
      Post(std::move(posted));
    };
    run->OnCheckEnd = [this, ended = 0](const TCheckFound&) mutable {
      TPosted posted(TPosted::pCheckEnd);
      posted.Number = ++ended;
      Post(std::move(posted));
    };
    std::promise<void> done;
    FWorkerDone = done.get_future();
    TCheckRun* const running = run.get();
    FRun = std::move(run);
    try {
      FWorker = std::thread([this, form, running, done = std::move(done)]() mutable {
        std::exception_ptr failure;
        try {
          // Start as the form has it: the log cleared, the checked profile
          // walked, within this run.
          running->RunEvent([form] { form->Button1Click(); });
        } catch (...) {
          failure = std::current_exception();
        }
        TPosted ended(TPosted::pEnded);
        ended.Failure = failure;
        // The worker's last word; from here on it touches nothing of ours.
        done.set_value();
        Post(std::move(ended));
      });
    } catch (...) {
      FRun.reset();
      throw;
    }
  });
  if (!Running()) return;
  // Start clears the log first, on the worker: the view does so now.
  FShownLines.clear();
  ReplaceLog({});
  ShowRunning(true);
  ShowTitle(kIdleTitle + VisibleText(" - Starting..."));
  FProgress = {TRunProgress::rpStarting, 0, 0};
  ShowProgress(FProgress);
}

void FormView::StatusBarClicked() {
  if (FForm == nullptr || Running()) return;
  RunEvent([this] { FForm->StatusBar1Click(); });
}

void FormView::ProfileChecked(int index) {
  if (FForm == nullptr || Running()) return;
  FForm->CheckProfile(index == 0 ? FForm->rbtnCentrex : FForm->rbtnConnect);
}

void FormView::Post(TPosted posted) {
  bool wake = false;
  {
    const std::lock_guard<std::mutex> lock(FPostedLock);
    if (FJoining) return;
    // One wake for whatever piles up before the window's thread comes.
    wake = FPosted.empty();
    FPosted.push_back(std::move(posted));
  }
  if (wake) WakeWindow();
}

void FormView::RunPosted() {
  std::vector<TPosted> posted;
  {
    const std::lock_guard<std::mutex> lock(FPostedLock);
    posted.swap(FPosted);
  }
  std::vector<std::u16string> lines;  // lines in a row go to the view at once
  const auto flushLines = [&] {
    if (lines.empty()) return;
    // The first lines of a run go into the log that Start emptied.
    if (lines.size() == FShownLines.size()) {
      ReplaceLog(lines);
    } else {
      AppendToLog(lines);
    }
    lines.clear();
  };
  for (TPosted& p : posted) {
    if (!Running()) break;  // from a run that ended already
    if (p.Kind != TPosted::pLine) flushLines();
    switch (p.Kind) {
      case TPosted::pLine:
        lines.push_back(VisibleText(p.Text));
        FShownLines.push_back(std::move(p.Text));
        break;
      case TPosted::pStatus:
        ShowStatus(0, VisibleText(p.Text));
        break;
      case TPosted::pCheckStart:
        ShowTitle(RunTitle(p.Text, p.Server, p.Number, p.Count));
        FProgress = {TRunProgress::rpRunning, p.Number - 1, p.Count};
        ShowProgress(FProgress);
        break;
      case TPosted::pCheckEnd:
        FProgress.Done = p.Number;
        ShowProgress(FProgress);
        break;
      case TPosted::pBox:
        ShowErrorBox(p.Text);
        break;
      case TPosted::pEnded:
        RunEnded(p.Failure);
        break;
    }
  }
  flushLines();
}

void FormView::RunEnded(const std::exception_ptr& failure) {
  FWorker.join();
  const bool stopped = FRun->Stopped();
  FRun.reset();
  if (stopped) {
    // The report keeps what the run wrote, and says it did not end.
    FForm->RichEdit1.Add(kStoppedText);
    FForm->StatusPanels[0].Text = kStoppedText;
  }
  SyncFromForm();
  ShowRunning(false);
  ShowTitle(kIdleTitle);
  if (failure) {
    FProgress.State = TRunProgress::rpFailed;
    ShowProgress(FProgress);
    // As the window's Start showed it when the run went on this thread.
    HandleEvent(*this, [&failure] { std::rethrow_exception(failure); });
  }
  FProgress = {};
  ShowProgress(FProgress);
}

void FormView::JoinRun() {
  if (!FRun) return;
  {
    const std::lock_guard<std::mutex> lock(FPostedLock);
    FJoining = true;
    FPosted.clear();
  }
  FRun->Stop();
  if (FWorker.joinable()) FWorker.join();
  FRun.reset();
  const std::lock_guard<std::mutex> lock(FPostedLock);
  FJoining = false;
  FPosted.clear();
}

void FormView::EndRun() {
  if (!FRun) return;
  FRun->Stop();
  // A stop ends every wait for a server within milliseconds; a host lookup
  // or the password dialog of a clock setting cannot be woken, and the
  // window is not to stand there meanwhile.
  if (FWorkerDone.valid() &&
      FWorkerDone.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    HideNow();
  JoinRun();
  FProgress = {};
}

void FormView::SyncFromForm() {
  if (FForm == nullptr || Running()) return;
  ShowProfile(0, VisibleText(FForm->rbtnCentrex.Caption), FForm->rbtnCentrex.Checked);
  ShowProfile(1, VisibleText(FForm->rbtnConnect.Caption), FForm->rbtnConnect.Checked);
  for (int panel = 0; panel < 2; ++panel)
    ShowStatus(panel, VisibleText(FForm->StatusPanels[panel].Text));

  const std::vector<std::string>& lines = FForm->RichEdit1.Lines();
  if (lines == FShownLines) return;
  const bool grows = !FShownLines.empty() && lines.size() > FShownLines.size() &&
                     std::equal(FShownLines.begin(), FShownLines.end(), lines.begin());
  std::vector<std::u16string> shown;
  for (std::size_t i = grows ? FShownLines.size() : 0; i < lines.size(); ++i)
    shown.push_back(VisibleText(lines[i]));
  if (grows) {
    AppendToLog(shown);
  } else {
    ReplaceLog(shown);
  }
  FShownLines = lines;
}

int RunForm(FormView& view, const std::string& exeName, const std::function<void()>& show,
            const std::function<int()>& loop) {
  std::optional<TForm1> form;
  // If the constructor throws, form stays empty and the program ends with 1.
  HandleEvent(view, [&] { form.emplace(view, exeName); });
  if (!form) return 1;
  view.SetForm(&*form);
  view.FormCreate();
  show();
  // Everything happens in the handlers this loop dispatches to; a test run
  // goes on a worker of the view's, whose news come through the loop too.
  const int rc = loop();
  // The form dies on return while the view lives on, so its pointer is cleared first.
  view.SetForm(nullptr);
  return rc;
}
