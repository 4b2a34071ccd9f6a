#include "MainWindow.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QToolBar>

#include "gui/VisibleText.h"

namespace {

const QSize kOuterSize(440, 640);

QString Shown(const std::string& bytes) { return QString::fromStdU16String(VisibleText(bytes)); }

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
    QGuiApplication::clipboard()->setText(QString::fromStdU16String(
        ErrorBoxCopy(windowTitle().toStdU16String(), text().toStdU16String(),
                     button.toStdU16String(), u"\n")));
    event->accept();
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
  // 440 x 640 is the outer size, frame included; the inside is made smaller
  // once the frame is known (see event()). The border stays sizeable.
  move(198, 134);
  resize(kOuterSize);

  ToolBar1 = new QToolBar(this);
  ToolBar1->setMovable(false);
  ToolBar1->setFloatable(false);
  ToolBar1->toggleViewAction()->setVisible(false);
  addToolBar(Qt::TopToolBarArea, ToolBar1);

  Button1 = new QPushButton("Start", ToolBar1);
  Button1->setFixedSize(65, 22);
  ToolBar1->addWidget(Button1);
  auto* toolButton1 = new QWidget(ToolBar1);  // the separator that places the radio buttons
  toolButton1->setFixedWidth(176);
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

  RichEdit1 = new QPlainTextEdit(this);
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
  StatusPanel0->setFixedWidth(100);
  StatusPanel1 = new QLabel("Brisca NGN Halvorik v1.0", StatusBar1);
  StatusPanel1->setMinimumWidth(50);
  StatusBar1->addWidget(StatusPanel0);
  StatusBar1->addWidget(StatusPanel1, 1);  // the last panel reaches to the right edge
  setStatusBar(StatusBar1);

  connect(Button1, &QPushButton::clicked, this,
          [this] { RunEvent([this] { FForm->Button1Click(); }); });
  connect(StatusBar1, &TClickStatusBar::clicked, this,
          [this] { RunEvent([this] { FForm->StatusBar1Click(); }); });
  connect(rbtnCentrex, &QRadioButton::toggled, this, [this](bool checked) {
    if (checked && FForm != nullptr) FForm->CheckProfile(FForm->rbtnCentrex);
  });
  connect(rbtnConnect, &QRadioButton::toggled, this, [this](bool checked) {
    if (checked && FForm != nullptr) FForm->CheckProfile(FForm->rbtnConnect);
  });
}

bool MainWindow::event(QEvent* event) {
  const bool done = QMainWindow::event(event);
  // Qt sizes a window's inside, and learns the window manager's frame only
  // once the window is shown and framed, which may be some events later. As
  // soon as the frame is known the inside gives it room, once: every later
  // size is the user's.
  const QEvent::Type type = event->type();
  if (!FOuterSizeSet && isVisible() &&
      (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize)) {
    const QSize frame = frameGeometry().size() - size();
    if (frame.width() > 0 || frame.height() > 0) {
      FOuterSizeSet = true;
      resize(kOuterSize - frame);
    }
  }
  return done;
}

void MainWindow::SetForm(TForm1* form) {
  FForm = form;
  SyncFromForm();
}

void MainWindow::FormCreate() {
  RunEvent([this] { FForm->FormCreate(); });
}

void MainWindow::RunEvent(const std::function<void()>& event) {
  if (FForm == nullptr) return;
  HandleEvent(*this, event);
  SyncFromForm();
}

void MainWindow::SyncFromForm() {
  if (FForm == nullptr) return;
  rbtnCentrex->setText(QString::fromStdString(FForm->rbtnCentrex.Caption));
  rbtnConnect->setText(QString::fromStdString(FForm->rbtnConnect.Caption));
  if (FForm->rbtnCentrex.Checked) rbtnCentrex->setChecked(true);
  if (FForm->rbtnConnect.Checked) rbtnConnect->setChecked(true);
  StatusPanel0->setText(Shown(FForm->StatusPanels[0].Text));
  StatusPanel1->setText(Shown(FForm->StatusPanels[1].Text));

  // The log grows line by line during a run: append what is new rather than
  // rebuild the view, so the reader's scroll position is not thrown away.
  const std::vector<std::string>& lines = FForm->RichEdit1.Lines();
  if (lines == FShownLines) return;
  const bool grows = !FShownLines.empty() && lines.size() > FShownLines.size() &&
                     std::equal(FShownLines.begin(), FShownLines.end(), lines.begin());
  if (grows) {
    for (std::size_t i = FShownLines.size(); i < lines.size(); ++i) {
      RichEdit1->appendPlainText(Shown(lines[i]));
    }
  } else {
    QString text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) text += QChar('\n');
      text += Shown(lines[i]);
    }
    RichEdit1->setPlainText(text);
  }
  FShownLines = lines;
}

void MainWindow::Repaint() {
  // The thread blocks in a network exchange right after this, with no event
  // loop running: copy the state and paint it now, not at the next event.
  SyncFromForm();
  repaint();
}

void MainWindow::ShowError(const std::string& message) {
  // The box runs its own event loop, which paints the window behind it: show
  // what the form holds now, the lines the failed check wrote included.
  SyncFromForm();
  TErrorBox box(QMessageBox::Critical, windowTitle(),
                QString::fromStdU16String(VisibleMessage(message)), QMessageBox::Ok,
                isVisible() ? this : nullptr);
  // A message names paths and hosts as they are; nothing in it is markup.
  box.setTextFormat(Qt::PlainText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  box.exec();
}
