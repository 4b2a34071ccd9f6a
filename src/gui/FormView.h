// What the two windows that show TForm1 (the Qt window on Linux, the Windows
// API window) share beyond their toolkits: the layout the window was made
// for and how it grows with the display's pixel density, how the form's
// state reaches the controls, and the program's start-up. Each window only
// implements a few primitives that put text into its controls.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// The form's side of a window: it copies the form's state into the controls
// and runs the form's events. A window derives from it and implements the
// primitives below.
class FormView : public TFormScreen {
 public:
  // The form this window shows; it must outlive the window's use of it. The
  // form is made after the window because it needs the window as its screen.
  void SetForm(TForm1* form);
  TForm1* Form() const { return FForm; }

  // Start-up: runs the form's FormCreate and shows what it left, and where
  // the form's INI is.
  void FormCreate();

 protected:
  // Runs one event of the form; an escaping exception goes to the error box.
  void RunEvent(const std::function<void()>& event);
  // Copies the form's state into the controls: captions, checks, the status
  // panels, and the log, which during a run only grows, line by line, and is
  // then appended to rather than refilled (a view refilled loses its scroll
  // position and costs time with every line).
  void SyncFromForm();

  // The primitives. Texts come as they are shown (VisibleText).
  virtual void ShowProfile(int index, const std::u16string& caption, bool checked) = 0;
  virtual void ShowStatus(int panel, const std::u16string& text) = 0;
  virtual void ReplaceLog(const std::vector<std::u16string>& lines) = 0;
  virtual void AppendToLog(const std::vector<std::u16string>& lines) = 0;
  // Names the INI's path where a user told to edit the INI looks for it: the
  // status bar's tool tip. No tool tip when the path is empty.
  virtual void ShowIniPath(const std::u16string& path) = 0;

 private:
  TForm1* FForm = nullptr;
  std::vector<std::string> FShownLines;  // the log lines the view holds now
};

// The program's life over a window, the same on both systems: the form made
// for the program file exeName (its INI is found from it), start-up, the
// window shown, the message loop until the window is closed; nothing is
// saved at exit. Returns the loop's exit code, or 1 when the form could not
// be made (no socket could be had: the window cannot work without its
// clients), which the error box has shown.
int RunForm(FormView& view, const std::string& exeName, const std::function<void()>& show,
            const std::function<int()>& loop);
