// The Windows API window that shows TForm1: user32 and comctl32 controls and a
// Msftedit RichEdit for the report. Like the Qt window it copies the form's
// state into its controls and forwards its events to the form; all logic stays
// in the form.
#pragma once

#include <windows.h>
// clang-format off
#include <objbase.h>  // before shobjidl.h, which WIN32_LEAN_AND_MEAN leaves it to
#include <shobjidl.h>
// clang-format on

#include <functional>
#include <string>
#include <vector>

#include "gui/FormView.h"

class MainWindow : public FormView {
 public:
  // Creates the window and its controls, not yet shown. Throws
  // std::runtime_error when the system refuses one of them (no Msftedit, no
  // common controls), which leaves the program nothing to show.
  explicit MainWindow(HINSTANCE instance);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND Handle() const { return FHandle; }

  // The keyboard's part of the message loop, before TranslateMessage: Tab
  // and Shift+Tab between Start, the radio group and the report, the arrow
  // keys within the group, Enter for Start, F1 for the help. True when the
  // message was handled here and is not to be dispatched.
  bool TranslateKeys(MSG& message);

  // The controls, named as the form names them.
  HWND ToolBar1 = nullptr;
  HWND Button1 = nullptr;
  HWND rbtnCentrex = nullptr;
  HWND rbtnConnect = nullptr;
  HWND RichEdit1 = nullptr;
  HWND StatusBar1 = nullptr;
  // The status bar's tool tip, which names the INI's path.
  HWND StatusBarTip = nullptr;

  // The private message that has the window's thread take what a run's
  // worker posted (FormView::RunPosted).
  static constexpr UINT kRunPosted = WM_APP + 1;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK ToolBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  void CreateControls();
  // Gives the focus to the next (or previous) control that Tab stops at.
  void MoveFocus(bool backwards);
  // Sizes and places the controls and sets their font for the window's DPI:
  // the layout scaled from 96 DPI, the system's message font at that DPI.
  void ApplyDpi();
  // Places the tool bar at the top, the status bar at the bottom and the log
  // between them.
  void Layout();
  // FormView.
  void ShowProfile(int index, const std::u16string& caption, bool checked) override;
  void ShowStatus(int panel, const std::u16string& text) override;
  void ReplaceLog(const std::vector<std::u16string>& lines) override;
  void AppendToLog(const std::vector<std::u16string>& lines) override;
  void ShowIniPath(const std::u16string& path) override;
  void WakeWindow() override;
  void PaintNow() override;
  void ShowErrorBox(const std::string& message) override;
  void ShowRunning(bool running) override;
  void ShowTitle(const std::u16string& title) override;
  void ShowProgress(const TRunProgress& progress) override;
  void HideNow() override;
  // The task bar has made the window's button (again, after Explorer
  // restarted): its progress is set through a new ITaskbarList3.
  void UseTaskbarButton();

  HINSTANCE FInstance;
  HWND FHandle = nullptr;
  HFONT FFont = nullptr;
  int FDpi = kLayoutDpi;  // the window's
  FormLayout FLayout = LayoutAt(kLayoutDpi);
  HMODULE FRichEditLibrary = nullptr;
  HWND FFocus = nullptr;              // the control that had the focus when the window was left
  bool FComStarted = false;           // this thread's COM, for the task bar's button
  UINT FTaskbarButtonCreated = 0;     // the task bar's registered message
  ITaskbarList3* FTaskbar = nullptr;  // none until that message, and none under Wine
  TRunProgress FProgress;             // what the button shows, to show again on a new one
};
