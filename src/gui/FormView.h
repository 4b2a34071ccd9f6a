// What the two windows that show TForm1 (the Qt window on Linux, the Windows
// API window) share beyond their toolkits: the layout the window was made
// for and how it grows with the display's pixel density, how the form's
// state reaches the controls, a test run on a worker thread of the window's
// and how its news reach the window's thread, and the program's start-up.
// Each window only implements a few primitives that put text into its
// controls and wake its thread.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/CheckRun.h"
#include "app/uMain.h"

// The window's layout, in pixels. The tool bar holds Start, a blank that
// sets the radio buttons apart, and the two radio buttons, side by side from
// the left; the report fills the space between the tool bar and the status
// bar, whose first panel has a fixed width and whose second reaches to the
// right edge.
struct FormLayout {
  int Left, Top, Width, Height;  // the window's outer rectangle, frame included
  int ToolBarHeight;
  int ToolTop, ToolHeight;  // Start and the radio buttons, within the tool bar
  int StartWidth, GapWidth, CentrexWidth, ConnectWidth;
  int StatusBarHeight;
  int StatusPanel0Width;
};

// The pixel density the layout was made for.
constexpr int kLayoutDpi = 96;

// The layout at dpi pixels per inch: every position and size of the one at
// 96 scaled by dpi / 96 and rounded to the nearest pixel (halves away from
// zero, as Windows' MulDiv). The blank and the radio buttons are placed
// after what is left of them, so they touch at every density.
FormLayout LayoutAt(int dpi);

// n pixels at 96 per inch, at dpi: rounded as above.
int ScaledToDpi(int n, int dpi);

// A rectangle on the desktop, in pixels.
struct ScreenRect {
  int Left, Top, Width, Height;
  bool operator==(const ScreenRect&) const = default;
};

// Where a window goes whose outer rectangle, frame included, was wanted at
// wanted, on a screen whose free area (without task bars and panels) is
// area: the whole frame on the area, so that the status bar and the title
// bar can be reached. A side longer than the area's becomes as long as the
// area's; the window stays where it was wanted while it fits there, and is
// moved in just as far as it sticks out otherwise.
ScreenRect FitOnScreen(const ScreenRect& wanted, const ScreenRect& area);

// How far a run is, for a window that shows it beside its title (the task
// bar button's progress on Windows).
struct TRunProgress {
  enum TState {
    rpNone,      // no run
    rpStarting,  // a run whose checks are not counted yet
    rpRunning,   // Done of Count checks have ended
    rpFailed,    // the run ended in the error box, which is up
  };
  TState State = rpNone;
  int Done = 0;
  int Count = 0;
};

// The form's side of a window: it copies the form's state into the controls
// and runs the form's events. A window derives from it and implements the
// primitives below.
//
// A test run goes on a worker thread of its own (TCheckRun), so that the
// window goes on painting, laying itself out and answering the window
// manager and the system while the run waits for a server. The worker
// never touches a control: what it tells (each report line as the form adds
// it, each check as it starts and ends, the status text at each repaint, the
// run's end) goes into a queue, and the window's thread, woken through
// WakeWindow, takes it from there (RunPosted). While the worker goes the
// window reads none of the form's state, which the worker writes: it shows
// only what came through the queue, and once the worker has ended (and been
// joined) it copies the form's state as after any event. During a run,
// Start reads Stop, the profiles take no click, and a click on the status
// bar does nothing; nothing given meanwhile is done after the run.
class FormView : public TFormScreen {
 public:
  FormView();
  // A window's own destructor must call EndRun first, while the primitives
  // the worker calls still work.
  ~FormView() override;
  FormView(const FormView&) = delete;
  FormView& operator=(const FormView&) = delete;

  // The form this window shows; it must outlive the window's use of it. The
  // form is made after the window because it needs the window as its screen.
  // A run that goes is stopped first (EndRun).
  void SetForm(TForm1* form);
  TForm1* Form() const { return FForm; }

  // Start-up: runs the form's FormCreate and shows what it left, and where
  // the form's INI is.
  void FormCreate();

  // Whether a run goes (the window's thread).
  bool Running() const { return FRun != nullptr; }

  // TFormScreen, from either thread. On the window's thread: the form's
  // state copied and painted now; the error box. On the worker's: the
  // status text handed to the window's thread; the box, likewise.
  void Repaint() final;
  void ShowError(const std::string& message) final;

  // The report's last line, and the status panel's text, after a stopped
  // run.
  static constexpr const char* kStoppedText = "Stopped...";

 protected:
  // Start, or Stop during a run: a new run of the checked profile on a
  // worker thread, or the run in flight stopped (it ends at once; its end
  // comes through the queue like any other news of it).
  void StartClicked();
  // The status bar: the help, except during a run.
  void StatusBarClicked();
  // A profile's radio button was checked (0 centrex, 1 connect); ignored
  // during a run.
  void ProfileChecked(int index);
  // Stops the run that goes, if any, and waits for its worker, which a stop
  // ends within milliseconds; what it posted is dropped. For a window that
  // is closed (hidden first, should the worker be held where a stop cannot
  // reach: a host lookup, a password dialog for the clock) and for the
  // window's destructor.
  void EndRun();
  // Takes what the worker posted, on the window's thread, when WakeWindow
  // asked for it.
  void RunPosted();

  // Runs one event of the form; an escaping exception goes to the error box.
  void RunEvent(const std::function<void()>& event);
  // Copies the form's state into the controls: captions, checks, the status
  // panels, and the log, which during a run only grows, line by line, and is
  // then appended to rather than refilled (a view refilled loses its scroll
  // position and costs time with every line). Never during a run.
  void SyncFromForm();

  // The primitives. Texts come as they are shown (VisibleText).
  virtual void ShowProfile(int index, const std::u16string& caption, bool checked) = 0;
  virtual void ShowStatus(int panel, const std::u16string& text) = 0;
  virtual void ReplaceLog(const std::vector<std::u16string>& lines) = 0;
  virtual void AppendToLog(const std::vector<std::u16string>& lines) = 0;
  // Names the INI's path where a user told to edit the INI looks for it: the
  // status bar's tool tip. No tool tip when the path is empty.
  virtual void ShowIniPath(const std::u16string& path) = 0;
  // From any thread, the worker's too: have the window's thread call
  // RunPosted soon, through its own event queue. It must not wait for the
  // window's thread.
  virtual void WakeWindow() = 0;
  // Paints the window now, before returning.
  virtual void PaintNow() = 0;
  // The standard error box, with the error icon and this message; returns
  // when it is closed.
  virtual void ShowErrorBox(const std::string& message) = 0;
  // Start's caption "Stop" and the profiles disabled while running; "Start"
  // and the profiles enabled after.
  virtual void ShowRunning(bool running) = 0;
  // The window's title.
  virtual void ShowTitle(const std::u16string& title) = 0;
  // How far the run is, where the window can show it beside the title.
  virtual void ShowProgress(const TRunProgress&) {}
  // Hides the window at once (it is being closed).
  virtual void HideNow() = 0;

 private:
  // What the worker tells the window's thread, in the order it happened.
  struct TPosted {
    enum TKind { pLine, pStatus, pCheckStart, pCheckEnd, pBox, pEnded };
    explicit TPosted(TKind kind, std::string text = {}, std::string server = {})
        : Kind(kind), Text(std::move(text)), Server(std::move(server)) {}
    TKind Kind;
    std::string Text;            // the line; the status text; the check's kind's name; the box's
    std::string Server;          // the check's server
    int Number = 0;              // the check's number (start, end)
    int Count = 0;               // the run's checks (start)
    std::exception_ptr Failure;  // what ended the run (end), if anything did
  };
  // From any thread.
  void Post(TPosted posted);
  bool OnWindowThread() const;
  // The worker has ended: it is joined, the form's state shown, the stop
  // said, the error box shown.
  void RunEnded(const std::exception_ptr& failure);
  // Stops the run and joins its worker; drops what it posted.
  void JoinRun();

  TForm1* FForm = nullptr;
  std::vector<std::string> FShownLines;  // the log lines the view holds now

  const std::thread::id FWindowThread;
  std::unique_ptr<TCheckRun> FRun;  // the run that goes; the window's thread only
  std::thread FWorker;
  std::future<void> FWorkerDone;  // ready once the worker will touch nothing more
  TRunProgress FProgress;

  std::mutex FPostedLock;
  std::vector<TPosted> FPosted;  // guarded by FPostedLock
  bool FJoining = false;         // guarded by FPostedLock: posts are dropped
};

// The window's title during a run: the check that goes, its server and how
// far the run is ("Tolvane - Checking DNS 127.0.0.31 (3 of 5)").
std::u16string RunTitle(const std::string& kindName, const std::string& server, int number,
                        int count);
// The title outside a run.
extern const char16_t* const kIdleTitle;

// The program's life over a window, the same on both systems: the form made
// for the program file exeName (its INI is found from it), start-up, the
// window shown, the message loop until the window is closed; nothing is
// saved at exit. Returns the loop's exit code, or 1 when the form could not
// be made (no socket could be had: the window cannot work without its
// clients), which the error box has shown.
int RunForm(FormView& view, const std::string& exeName, const std::function<void()>& show,
            const std::function<int()>& loop);
