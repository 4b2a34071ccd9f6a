// The Qt window that shows TForm1: it copies the form's state into its widgets
// and forwards its events to the form. All logic stays in the form.
#pragma once

#include <QMainWindow>
#include <QStatusBar>
#include <string>
#include <vector>

#include "app/uMain.h"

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

class MainWindow : public QMainWindow, public TFormScreen {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);

  // The form this window shows; it must outlive the window's use of it. The
  // form is made after the window because it needs the window as its screen.
  void SetForm(TForm1* form);
  TForm1* Form() const { return FForm; }

  // Start-up: runs the form's FormCreate and shows what it left.
  void FormCreate();

  // TFormScreen.
  void Repaint() override;
  void ShowError(const std::string& message) override;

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

 private:
  // Runs one event of the form; an escaping exception goes to the error box.
  void RunEvent(const std::function<void()>& event);
  // Copies the form's state into the widgets.
  void SyncFromForm();

  TForm1* FForm = nullptr;
  bool FOuterSizeSet = false;            // the frame has been taken off the first size
  std::vector<std::string> FShownLines;  // the log lines the view holds now
};
