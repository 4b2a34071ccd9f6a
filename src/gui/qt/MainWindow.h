// The Qt window that shows TForm1: it copies the form's state into its widgets
// and forwards its events to the form. All logic stays in the form.
#pragma once

#include <QMainWindow>
#include <QMargins>
#include <QStatusBar>
#include <string>
#include <vector>

#include "gui/FormView.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QToolBar;

// A status bar that reports a click anywhere on it, on either panel.
class TClickStatusBar : public QStatusBar {
  Q_OBJECT

 public:
  using QStatusBar::QStatusBar;

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool FPressed = false;
};

class MainWindow : public QMainWindow, public FormView {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // The controls, named as the form names them.
  QToolBar* ToolBar1;
  QPushButton* Button1;
  QRadioButton* rbtnCentrex;
  QRadioButton* rbtnConnect;
  QPlainTextEdit* RichEdit1;
  TClickStatusBar* StatusBar1;
  QLabel* StatusPanel0;
  QLabel* StatusPanel1;

 protected:
  bool event(QEvent* event) override;
  // Closed during a run: the run is stopped first.
  void closeEvent(QCloseEvent* event) override;
  // Enter in Start and the profiles.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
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
  void HideNow() override;

  // Puts the window's outer rectangle, frame included, where the layout
  // wants it, as far as the screen's free area allows (FitOnScreen).
  void PlaceOnScreen(const QMargins& frame);

  bool FOuterSizeSet = false;  // the frame has been taken off the first size
};
