#include "MainWindow.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QToolBar>
#include <initializer_list>

#include "gui/VisibleText.h"

namespace {

const FormLayout kLayout = LayoutAt(kLayoutDpi);

// The error box. Users paste its message into a support e-mail: the text can
// be selected with the mouse, and Ctrl+C copies the whole box (ErrorBoxCopy).
// A selection in the text copies just that: the label takes Ctrl+C first.
class TErrorBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event != QKeySequence::Copy) {
      QMessageBox::keyPressEvent(event);
      return;
    }
    const QString button = buttons().isEmpty() ? QString() : buttons().first()->text().remove('&');
    QGuiApplication::clipboard()->setText(QString::fromStdU16String(ErrorBoxCopy(
        windowTitle().toStdU16String(), text().toStdU16String(), button.toStdU16String(), u"\n")));
    event->accept();
  }
};

// The report. Ctrl+A and Ctrl+C copy it only while it has the keyboard
// focus, and a read-only view shows no cursor: its frame is drawn in the
// highlight colour then, as the Windows window's report does.
class TReportView : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  bool event(QEvent* event) override {
    // The frame's own paint event (the text's come through the viewport);
    // a change of focus repaints it.
    const bool done = QPlainTextEdit::event(event);
    if (event->type() == QEvent::Paint && hasFocus() && frameWidth() > 0) {
      QPainter painter(this);
      const QColor mark = palette().color(QPalette::Highlight);
      const int w = frameWidth();
      const QRect r = rect();
      painter.fillRect(QRect(r.left(), r.top(), r.width(), w), mark);
      painter.fillRect(QRect(r.left(), r.bottom() - w + 1, r.width(), w), mark);
      painter.fillRect(QRect(r.left(), r.top(), w, r.height()), mark);
      painter.fillRect(QRect(r.right() - w + 1, r.top(), w, r.height()), mark);
    }
    return done;
  }
};

}  // namespace

void TClickStatusBar::mousePressEvent(QMouseEvent* event) {
  FPressed = event->button() == Qt::LeftButton;
  event->accept();
}

void TClickStatusBar::mouseReleaseEvent(QMouseEvent* event) {
  // A click: pressed and released on the bar, as a button counts one.
  const bool click =
      FPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  FPressed = false;
  event->accept();
  if (click) emit clicked();
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint) {
  setWindowTitle("Tolvane");
  // The window's texts are 8 point, the size its layout was made for; a help
  // line wider than the log wraps.
  QFont small = font();
  small.setPointSize(8);
  setFont(small);
  // 440 x 640 at 198, 134 is the outer rectangle, frame included, as far as
  // the screen has room for it; the inside is made smaller once the frame is
  // known (see event()). The border stays sizeable.
  PlaceOnScreen(QMargins());

  ToolBar1 = new QToolBar(this);
  ToolBar1->setMovable(false);
  ToolBar1->setFloatable(false);
  ToolBar1->toggleViewAction()->setVisible(false);
  addToolBar(Qt::TopToolBarArea, ToolBar1);

  Button1 = new QPushButton("Start", ToolBar1);
  Button1->setFixedSize(kLayout.StartWidth, kLayout.ToolHeight);
  ToolBar1->addWidget(Button1);
  auto* toolButton1 = new QWidget(ToolBar1);  // the separator that places the radio buttons
  toolButton1->setFixedWidth(kLayout.GapWidth);
  ToolBar1->addWidget(toolButton1);
  rbtnCentrex = new QRadioButton("centrex", ToolBar1);
  rbtnConnect = new QRadioButton("connect", ToolBar1);
  ToolBar1->addWidget(rbtnCentrex);
  ToolBar1->addWidget(rbtnConnect);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  group->addButton(rbtnCentrex);
  group->addButton(rbtnConnect);
  rbtnCentrex->setChecked(true);

  RichEdit1 = new TReportView(this);
  RichEdit1->setReadOnly(true);
  RichEdit1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  RichEdit1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  RichEdit1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  RichEdit1->setUndoRedoEnabled(false);
  setCentralWidget(RichEdit1);

  StatusBar1 = new TClickStatusBar(this);
  StatusPanel0 = new QLabel(StatusBar1);
  StatusPanel0->setFixedWidth(kLayout.StatusPanel0Width);
  StatusPanel1 = new QLabel("Brisca NGN Halvorik v1.0", StatusBar1);
  StatusPanel1->setMinimumWidth(50);
  StatusBar1->addWidget(StatusPanel0);
  StatusBar1->addWidget(StatusPanel1, 1);  // the last panel reaches to the right edge
  setStatusBar(StatusBar1);

  connect(Button1, &QPushButton::clicked, this, [this] { StartClicked(); });
  connect(StatusBar1, &TClickStatusBar::clicked, this, [this] { StatusBarClicked(); });
  // The keyboard's way to what the mouse does: Enter in Start or a profile
  // presses Start, as in the Windows window's dialog manager, and F1 shows
  // the help, which otherwise only a click on the status bar brings.
  for (QWidget* control : std::initializer_list<QWidget*>{Button1, rbtnCentrex, rbtnConnect})
    control->installEventFilter(this);
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, [this] { StatusBarClicked(); });
  connect(rbtnCentrex, &QRadioButton::toggled, this, [this](bool checked) {
    if (checked) ProfileChecked(0);
  });
  connect(rbtnConnect, &QRadioButton::toggled, this, [this](bool checked) {
    if (checked) ProfileChecked(1);
  });
}

// While the primitives that the run's worker calls still work.
MainWindow::~MainWindow() { EndRun(); }

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // A key held down presses Start once, as Space does: a repeat would
    // stop the run it started, and start another.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      if (!key->isAutoRepeat()) Button1->click();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::event(QEvent* event) {
  const bool done = QMainWindow::event(event);
  // Qt sizes a window's inside, and learns the window manager's frame only
  // once the window is shown and framed, which may be some events later. As
  // soon as the frame is known the window is placed again with it, once, so
  // that the inside gives it room and the whole frame is on the screen:
  // every later place and size is the user's.
  const QEvent::Type type = event->type();
  if (!FOuterSizeSet && isVisible() &&
      (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize)) {
    const QRect outer = frameGeometry();
    const QRect inside = geometry();
    const QMargins frame(inside.left() - outer.left(), inside.top() - outer.top(),
                         outer.right() - inside.right(), outer.bottom() - inside.bottom());
    if (!frame.isNull()) {
      FOuterSizeSet = true;
      PlaceOnScreen(frame);
    }
  }
  return done;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  EndRun();
  QMainWindow::closeEvent(event);
}

void MainWindow::PlaceOnScreen(const QMargins& frame) {
  // The screen the layout puts the window on, else the main one: a window
  // taller than the screen (200 % scaling of a laptop's display) would have
  // its status bar, and with it Finish... and the help, out of reach.
  QScreen* screen = QGuiApplication::screenAt(QPoint(kLayout.Left, kLayout.Top));
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const QRect free = screen != nullptr ? screen->availableGeometry() : QRect();
  const ScreenRect outer = FitOnScreen({kLayout.Left, kLayout.Top, kLayout.Width, kLayout.Height},
                                       {free.x(), free.y(), free.width(), free.height()});
  // A window's position is that of its frame, its size that of its inside.
  move(outer.Left, outer.Top);
  resize(outer.Width - frame.left() - frame.right(), outer.Height - frame.top() - frame.bottom());
}

void MainWindow::ShowProfile(int index, const std::u16string& caption, bool checked) {
  QRadioButton* button = index == 0 ? rbtnCentrex : rbtnConnect;
  button->setText(QString::fromStdU16String(caption));
  // The group keeps one checked: checking one clears the other.
  if (checked) button->setChecked(true);
}

void MainWindow::ShowStatus(int panel, const std::u16string& text) {
  (panel == 0 ? StatusPanel0 : StatusPanel1)->setText(QString::fromStdU16String(text));
}

void MainWindow::ReplaceLog(const std::vector<std::u16string>& lines) {
  QString text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += QChar('\n');
    text += QString::fromStdU16String(lines[i]);
  }
  RichEdit1->setPlainText(text);
}

void MainWindow::AppendToLog(const std::vector<std::u16string>& lines) {
  for (const std::u16string& line : lines)
    RichEdit1->appendPlainText(QString::fromStdU16String(line));
}

void MainWindow::ShowIniPath(const std::u16string& path) {
  // Over either panel too: the labels have no tool tip of their own, so it
  // is the bar's. A tool tip takes text that looks like markup for markup,
  // and a folder may be named "<b>"; so the path is always given as markup,
  // escaped, and on one line.
  StatusBar1->setToolTip(path.empty() ? QString()
                                      : QStringLiteral("<p style='white-space:pre'>%1</p>")
                                            .arg(QString::fromStdU16String(path).toHtmlEscaped()));
}

void MainWindow::WakeWindow() {
  // Posted to this window's thread, from whichever thread: a queued call.
  QMetaObject::invokeMethod(
      this, [this] { RunPosted(); }, Qt::QueuedConnection);
}

void MainWindow::PaintNow() { repaint(); }

void MainWindow::ShowRunning(bool running) {
  // The same button, its place and size, says what a click does now.
  Button1->setText(running ? "Stop" : "Start");
  rbtnCentrex->setEnabled(!running);
  rbtnConnect->setEnabled(!running);
}

void MainWindow::ShowTitle(const std::u16string& title) {
  setWindowTitle(QString::fromStdU16String(title));
}

void MainWindow::HideNow() { hide(); }

void MainWindow::ShowErrorBox(const std::string& message) {
  TErrorBox box(QMessageBox::Critical, QString::fromStdU16String(kIdleTitle),
                QString::fromStdU16String(VisibleMessage(message)), QMessageBox::Ok,
                isVisible() ? this : nullptr);
  // A message names paths and hosts as they are; nothing in it is markup.
  box.setTextFormat(Qt::PlainText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  box.exec();
}
