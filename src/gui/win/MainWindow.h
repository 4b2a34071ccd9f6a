// The Windows API window that shows TForm1: user32 and comctl32 controls and a
// Msftedit RichEdit for the report. Like the Qt window it copies the form's
// state into its controls and forwards its events to the form; all logic stays
// in the form.
#pragma once

#include <windows.h>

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
  // keys within the group, Enter for Start. True when the message was
  // handled here and is not to be dispatched.
  bool TranslateKeys(MSG& message);

  // TFormScreen.
  void Repaint() override;
  void ShowError(const std::string& message) override;

  // The controls, named as the form names them.
  HWND ToolBar1 = nullptr;
  HWND Button1 = nullptr;
  HWND rbtnCentrex = nullptr;
  HWND rbtnConnect = nullptr;
  HWND RichEdit1 = nullptr;
  HWND StatusBar1 = nullptr;
  // The status bar's tool tip, which names the INI's path.
  HWND StatusBarTip = nullptr;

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

  HINSTANCE FInstance;
  HWND FHandle = nullptr;
  HFONT FFont = nullptr;
  int FDpi = kLayoutDpi;  // the window's
  FormLayout FLayout = LayoutAt(kLayoutDpi);
  HMODULE FRichEditLibrary = nullptr;
  HWND FFocus = nullptr;  // the control that had the focus when the window was left
};
