#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolTip>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <utility>

#include "app/FormFixture.h"
#include "app/NoWriteOverride.h"
#include "gui/qt/MainWindow.h"
#include "net/IdException.h"
#include "support/form/SilentPeerForm.h"
#include "support/servers/UdpPeer.h"

namespace {

// One application for the test program, made at the first test and ended
// before the program exits: Qt's own statics are gone by the time a static
// QApplication would be destroyed.
QApplication* TheApp = nullptr;

QApplication& App() {
  static int argc = 1;
  static char arg0[] = "test_gui";
  static char* argv[] = {arg0, nullptr};
  if (TheApp == nullptr) TheApp = new QApplication(argc, argv);
  return *TheApp;
}

class AppEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete TheApp;
    TheApp = nullptr;
  }
};

const auto* const kAppEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// What an error box showed; filled in when the box is closed.
struct ErrorBox {
  bool Seen = false;
  QString Text;
  QString Title;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  Qt::TextFormat Format = Qt::AutoText;
  QString LogBehind;    // what the window's log showed behind the box
  QString StartBehind;  // and its Start button
  QString TitleBehind;  // and its title
  bool Selectable = false;
  QString Copied;  // what Ctrl+C in the box put on the clipboard
};

// Watches for the next modal message box, notes what it shows and closes it,
// as a user would press OK.
std::shared_ptr<ErrorBox> CloseNextErrorBox() {
  auto box = std::make_shared<ErrorBox>();
  auto* timer = new QTimer(&App());
  QObject::connect(timer, &QTimer::timeout, [box, timer] {
    auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (shown == nullptr) return;
    box->Seen = true;
    box->Text = shown->text();
    box->Title = shown->windowTitle();
    box->Icon = shown->icon();
    box->Format = shown->textFormat();
    if (auto* window = qobject_cast<MainWindow*>(shown->parentWidget())) {
      box->LogBehind = window->RichEdit1->toPlainText();
      box->StartBehind = window->Button1->text();
      box->TitleBehind = window->windowTitle();
    }
    box->Selectable = (shown->textInteractionFlags() & Qt::TextSelectableByMouse) != 0;
    // Ctrl+C where the keyboard is, as a user presses it.
    QGuiApplication::clipboard()->clear();
    QWidget* focus = shown->focusWidget() != nullptr ? shown->focusWidget() : shown;
    QTest::keyClick(focus, Qt::Key_C, Qt::ControlModifier);
    box->Copied = QGuiApplication::clipboard()->text();
    shown->accept();
    timer->deleteLater();
  });
  timer->start(20);
  return box;
}

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }

  // The window over a recording form whose configuration file holds Ini
  // (none when Ini is null); start-up has run and the window is shown.
  void StartWith(const char* ini) {
    if (ini != nullptr) WriteFile(Folder.Ini(), ini);
    Window = std::make_unique<MainWindow>();
    Form = std::make_unique<RecordingForm>(*Window, Folder.Program());
    Window->SetForm(Form.get());
    Window->FormCreate();
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  }

  // Start clicked, and the run on its worker waited for: the window's thread
  // takes its news meanwhile.
  void ClickStartAndWait() {
    QTest::mouseClick(Window->Button1, Qt::LeftButton);
    WaitForRunEnd();
  }
  void WaitForRunEnd() {
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Window->Running(); }, 10000));
  }

  QStringList ViewLines() const { return Window->RichEdit1->toPlainText().split('\n'); }
  // The form's log as the view should show it.
  QStringList FormLines() const {
    QStringList lines;
    for (const std::string& line : Form->RichEdit1.Lines()) lines << QString::fromStdString(line);
    return lines;
  }

  void TearDown() override {
    // A run that a failed test left goes before its form.
    if (Window) Window->SetForm(nullptr);
  }

  TempProgramFolder Folder;
  std::unique_ptr<MainWindow> Window;
  std::unique_ptr<RecordingForm> Form;  // made after the window, gone before it
};

const char kProfiles[] = "[centrex]\r\nntp=127.0.0.1\r\n[connect]\r\ndns=127.0.0.2\r\n";

TEST_F(GuiTest, OpensWithTheHelpAndTheControls) {
  StartWith(kProfiles);
  EXPECT_EQ(Window->windowTitle(), "Tolvane");
  EXPECT_EQ(Window->frameGeometry(), QRect(198, 134, 440, 640));  // the outer size
  EXPECT_FALSE(Window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(Window->Button1->text(), "Start");
  EXPECT_EQ(Window->Button1->width(), 65);
  EXPECT_TRUE(Window->rbtnCentrex->isChecked());
  EXPECT_FALSE(Window->rbtnConnect->isChecked());
  EXPECT_EQ(Window->StatusPanel0->text(), "");
  EXPECT_EQ(Window->StatusPanel0->width(), 100);
  EXPECT_EQ(Window->StatusPanel1->text(), "Brisca NGN Halvorik v1.0");
  EXPECT_TRUE(Window->RichEdit1->isReadOnly());
  EXPECT_EQ(Window->RichEdit1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(Window->RichEdit1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(ViewLines().size(), 19);
  EXPECT_EQ(ViewLines(), FormLines());
  EXPECT_EQ(ViewLines()[2],
            QString::fromUtf8("Po spuštění program vytvoří ini soubor, který je rozdělen na dvě "
                              "sekce, centrex"));
}

TEST_F(GuiTest, StartRunsTheProfileOfTheCheckedRadioButton) {
  StartWith(kProfiles);
  QTest::mouseClick(Window->rbtnConnect, Qt::LeftButton);
  EXPECT_TRUE(Window->rbtnConnect->isChecked());
  EXPECT_FALSE(Window->rbtnCentrex->isChecked());
  EXPECT_TRUE(Form->rbtnConnect.Checked);
  EXPECT_FALSE(Form->rbtnCentrex.Checked);

  ClickStartAndWait();
  EXPECT_EQ(Form->Calls, std::vector<std::string>{"dns 127.0.0.2 " + std::string(ServiceHostName)});
  EXPECT_EQ(Window->StatusPanel0->text(), "Finish...");
  EXPECT_EQ(Window->RichEdit1->toPlainText(), "");

  QTest::mouseClick(Window->rbtnCentrex, Qt::LeftButton);
  QTest::mouseClick(Window->rbtnCentrex, Qt::LeftButton);  // a second click keeps it checked
  EXPECT_TRUE(Window->rbtnCentrex->isChecked());
  EXPECT_FALSE(Window->rbtnConnect->isChecked());
  EXPECT_TRUE(Form->rbtnCentrex.Checked);
  EXPECT_FALSE(Form->rbtnConnect.Checked);
  ClickStartAndWait();
  EXPECT_EQ(Form->Calls.back(), "ntp 127.0.0.1");
}

TEST_F(GuiTest, AClickOnEitherStatusPanelShowsTheHelp) {
  StartWith(kProfiles);
  const QStringList help = ViewLines();
  for (QLabel* panel : {Window->StatusPanel0, Window->StatusPanel1}) {
    ClickStartAndWait();
    ASSERT_EQ(Window->RichEdit1->toPlainText(), "");
    QTest::mouseClick(panel, Qt::LeftButton);
    EXPECT_EQ(ViewLines(), help);
    EXPECT_EQ(Window->StatusPanel0->text(), "Finish...");
  }
}

// Where its INI is, for a user told to edit it: the status bar's tool tip,
// over either panel. The path as it is, also where a folder's name looks like
// markup.
TEST_F(GuiTest, TheStatusBarsToolTipNamesTheIni) {
  const std::string folder = Folder.Dir + "/<b>Brisca</b> & <i>tools";
  std::filesystem::create_directories(folder);
  Window = std::make_unique<MainWindow>();
  Form = std::make_unique<RecordingForm>(*Window, folder + "/Tolvane");
  Window->SetForm(Form.get());
  Window->FormCreate();
  Window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  for (QWidget* over :
       std::initializer_list<QWidget*>{Window->StatusPanel0, Window->StatusPanel1}) {
    QToolTip::hideText();
    const QPoint at = over->rect().center();
    QHelpEvent hover(QEvent::ToolTip, at, over->mapToGlobal(at));
    QApplication::sendEvent(over, &hover);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText().toStdString(),
              folder + "/Tolvane.ini");
  }
  QToolTip::hideText();
}

// The keyboard's way to Start and to the help, as in the Windows window:
// Enter (either key) in Start or in either profile presses Start, once for
// a key held down; F1 anywhere shows the help.
TEST_F(GuiTest, EnterPressesStartAndF1ShowsTheHelp) {
  StartWith(kProfiles);
  Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  const QStringList help = ViewLines();
  for (QAbstractButton* control : std::initializer_list<QAbstractButton*>{
           Window->Button1, Window->rbtnCentrex, Window->rbtnConnect}) {
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Return, Qt::NoModifier},
                                         std::pair{Qt::Key_Enter, Qt::KeypadModifier}}) {
      const std::string where =
          control->text().toStdString() + " " + QKeySequence(key).toString().toStdString();
      control->setFocus();
      Form->Calls.clear();
      QTest::keyClick(control, key, modifiers);
      WaitForRunEnd();
      EXPECT_EQ(Form->Calls, std::vector<std::string>{"ntp 127.0.0.1"}) << where;
      EXPECT_EQ(Window->RichEdit1->toPlainText(), "") << where;
      QTest::keyClick(control, Qt::Key_F1);
      EXPECT_EQ(ViewLines(), help) << where;
    }
  }
  EXPECT_TRUE(Window->rbtnCentrex->isChecked()) << "Enter checks no profile";

  Form->Calls.clear();
  Window->Button1->setFocus();
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", true);
  QApplication::sendEvent(Window->Button1, &repeat);
  EXPECT_FALSE(Window->Running()) << "a repeat of a key held down";
  Window->RichEdit1->setFocus();
  QTest::keyClick(Window->RichEdit1, Qt::Key_Return);
  EXPECT_FALSE(Window->Running()) << "Enter in the report";
  EXPECT_TRUE(Form->Calls.empty());
  Window->Button1->click();
  WaitForRunEnd();
  ASSERT_EQ(Window->RichEdit1->toPlainText(), "");
  QTest::keyClick(Window->RichEdit1, Qt::Key_F1);
  EXPECT_EQ(ViewLines(), help) << "F1 in the report";
}

// Ctrl+A and Ctrl+C reach the report only while it has the focus: its frame
// shows it then, in the highlight colour, and only then.
TEST_F(GuiTest, TheReportMarksWhenItHasTheFocus) {
  StartWith(kProfiles);
  Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  const QColor mark = Window->RichEdit1->palette().color(QPalette::Highlight);
  // The frame's pixels that show the mark: the middle of each side.
  const auto marked = [this, &mark] {
    const QImage shot = Window->RichEdit1->grab().toImage();
    const int w = shot.width(), h = shot.height();
    int sides = 0;
    for (const QPoint& p :
         {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h - 1)})
      sides += shot.pixelColor(p) == mark ? 1 : 0;
    return sides;
  };
  Window->Button1->setFocus();
  EXPECT_EQ(marked(), 0) << "without the focus";
  Window->RichEdit1->setFocus();
  EXPECT_EQ(marked(), 4) << "with the focus";
  QTest::keyClick(Window->RichEdit1, Qt::Key_Tab);  // on round to Start
  EXPECT_TRUE(Window->Button1->hasFocus());
  EXPECT_EQ(marked(), 0) << "once the focus has gone on";
}

TEST_F(GuiTest, RepaintShowsTheStatusBeforeItReturns) {
  // A check blocks right after its repaint: the status must be painted by
  // then, not at some later turn of the event loop.
  StartWith(kProfiles);
  struct PaintWatch : QObject {
    QStringList TextsPainted;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint) TextsPainted << static_cast<QLabel*>(watched)->text();
      return false;
    }
  } watch;
  Window->StatusPanel0->installEventFilter(&watch);
  Form->StatusPanels[0].Text = "Checking NTP...";
  Form->RichEdit1.Add("a line of the check");
  Window->Repaint();
  Window->StatusPanel0->removeEventFilter(&watch);
  EXPECT_TRUE(watch.TextsPainted.contains("Checking NTP..."))
      << watch.TextsPainted.join("|").toStdString();
  EXPECT_EQ(ViewLines().last(), "a line of the check");
}

TEST_F(GuiTest, CtrlAThenCtrlCCopiesTheWholeReport) {
  StartWith(kProfiles);
  // More lines than the view shows, some longer than its width.
  Form->RichEdit1.Clear();
  for (int i = 0; i < 200; ++i) {
    Form->RichEdit1.Add("Check DNS 127.0.0." + std::to_string(i) + " for " + ServiceHostName +
                        std::string(i % 7 == 0 ? 120 : 0, 'x'));
  }
  Form->RichEdit1.Add("");
  Window->Repaint();
  QGuiApplication::clipboard()->clear();
  Window->RichEdit1->setFocus();
  QTest::keyClick(Window->RichEdit1, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(Window->RichEdit1, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), FormLines().join('\n'));
  // Selecting and copying leaves the report as it was.
  EXPECT_EQ(Form->RichEdit1.Count(), 201u);
}

TEST_F(GuiTest, UnprintableBytesAreShownVisiblyAndKeptInTheLog) {
  StartWith(kProfiles);
  Form->RichEdit1.Clear();
  Form->RichEdit1.Add(std::string("?:\x01\x00z\xFF", 6));
  Window->Repaint();
  EXPECT_EQ(ViewLines(), QStringList{QString::fromUtf8("?:\u2401\u2400z\uFFFD")});
  EXPECT_EQ(Form->RichEdit1.Lines(), std::vector<std::string>{std::string("?:\x01\x00z\xFF", 6)});
}

TEST_F(GuiTest, AFailedStartUpShowsTheErrorBoxAndTheWindowStillOpens) {
  NoWriteOverride asUser;
  ASSERT_EQ(::chmod(Folder.Dir.c_str(), 0555), 0);
  const auto box = CloseNextErrorBox();
  StartWith(nullptr);
  EXPECT_TRUE(box->Seen);
  // Neither beside the program nor in the user's configuration folder.
  EXPECT_EQ(box->Text.toStdString(), "Unable to write to " + Folder.ConfigIni() + ".");
  EXPECT_EQ(box->Icon, QMessageBox::Critical);
  EXPECT_EQ(box->Title, "Tolvane");
  EXPECT_EQ(box->Format, Qt::PlainText);  // a path is no markup, whatever it holds
  EXPECT_TRUE(Window->isVisible());
  EXPECT_EQ(Window->RichEdit1->toPlainText(), "");  // no help after the failure
}

TEST_F(GuiTest, AnExceptionThatEndsARunIsShownAndTheWindowGoesOn) {
  StartWith(kProfiles);
  Form->OnCall = [this](const std::string&) {
    Form->StatusPanels[0].Text = "Checking NTP...";
    Form->RichEdit1.Add("written by the check before it failed");
    throw EIdSocketError(Id_WSAHOST_NOT_FOUND);
  };
  const auto box = CloseNextErrorBox();
  ClickStartAndWait();
  EXPECT_TRUE(box->Seen);
  EXPECT_EQ(box->Text, "Socket Error # 11001\nHost not found.");
  EXPECT_EQ(box->Format, Qt::PlainText);
  // Its text goes into a support e-mail: selectable, and Ctrl+C copies the
  // box as the Windows message box does.
  EXPECT_TRUE(box->Selectable);
  EXPECT_EQ(box->Copied,
            "---------------------------\nTolvane\n---------------------------\n"
            "Socket Error # 11001\nHost not found.\n---------------------------\n"
            "OK   \n---------------------------\n");
  // While the box is up, the window behind it shows the log as it stands.
  EXPECT_EQ(box->LogBehind, "written by the check before it failed");
  EXPECT_EQ(Window->StatusPanel0->text(), "Checking NTP...");
  // The run is over by the time the box is up: Start is Start again.
  EXPECT_EQ(box->StartBehind, "Start");
  EXPECT_EQ(box->TitleBehind, "Tolvane");
  Form->OnCall = nullptr;
  ClickStartAndWait();
  EXPECT_EQ(Window->StatusPanel0->text(), "Finish...");
}

// The form's own checks against one silent scripted peer.
class RunTest : public GuiTest {
 protected:
  void StartSilent(const char* ini) {
    StartWith(ini);
    RunAgainstSilentPeer(*Form, Peer.Port());
  }
  // Start, and the run's wait for the n-th request to the peer.
  void StartAndWaitForRequest(std::size_t n) {
    QTest::mouseClick(Window->Button1, Qt::LeftButton);
    ASSERT_TRUE(Window->Running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Peer.Received().size() >= n; }, 5000));
    // What the worker told of the check that waits has been shown.
    QTest::qWait(20);
  }
  static double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  }

  UdpPeer Peer;  // silent
};

const std::string kQueried = ServiceHostName;
const QStringList kDnsHeader = {QString::fromStdString("Check DNS 127.0.0.1 for " + kQueried),
                                "--------------------------------------------"};

// While a check waits for a silent server the window's thread is free: it
// shows each line as the check writes it, the status, and in the title the
// check, its server and how far the run is; it lays itself out when resized.
// Start reads Stop and stops the run at once; the report keeps what was
// written and says it was stopped. Nothing else clicked meanwhile is taken,
// then or after the run.
TEST_F(RunTest, DuringARunTheWindowLivesAndStartIsStop) {
  StartSilent(
      "[centrex]\r\nntp=127.0.0.1\r\ndns=127.0.0.1;127.0.0.1\r\n[connect]\r\n"
      "ntp=127.0.0.1\r\n");
  const QRect startPlace = Window->Button1->geometry();
  // Exchanges 1 and 2 of the NTP check, then the first DNS query.
  StartAndWaitForRequest(3);
  EXPECT_EQ(Window->Button1->text(), "Stop");
  EXPECT_EQ(Window->Button1->geometry(), startPlace);
  EXPECT_FALSE(Window->rbtnCentrex->isEnabled());
  EXPECT_FALSE(Window->rbtnConnect->isEnabled());
  EXPECT_EQ(Window->windowTitle(), "Tolvane - Checking DNS 127.0.0.1 (2 of 3)");
  EXPECT_EQ(Window->StatusPanel0->text(), "Checking DNS...");
  QStringList seen = ViewLines();
  ASSERT_EQ(seen.size(), 5) << seen.join('|').toStdString();
  seen.removeFirst();  // the NTP check's time stamp
  EXPECT_EQ(seen,
            QStringList({"Checking date and time on NTP 127.0.0.1 ... Error", ""}) + kDnsHeader);

  // Resized meanwhile: laid out at once, the report between the bars.
  Window->resize(Window->width() + 160, Window->height() + 120);
  QTest::qWait(50);
  EXPECT_EQ(Window->RichEdit1->width(), Window->width());
  EXPECT_EQ(Window->StatusBar1->geometry().bottom(), Window->height() - 1);
  EXPECT_EQ(Window->RichEdit1->geometry().bottom() + 1, Window->StatusBar1->geometry().top());

  // A profile and the status bar clicked during the run: neither is taken.
  QTest::mouseClick(Window->rbtnConnect, Qt::LeftButton);
  QTest::mouseClick(Window->StatusPanel0, Qt::LeftButton);
  EXPECT_TRUE(Window->rbtnCentrex->isChecked());

  const auto stopped = std::chrono::steady_clock::now();
  QTest::mouseClick(Window->Button1, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !Window->Running(); }, 5000));
  EXPECT_LT(MillisecondsSince(stopped), 100.0) << "the DNS wait had 4 s left";
  EXPECT_EQ(Window->Button1->text(), "Start");
  EXPECT_TRUE(Window->rbtnCentrex->isEnabled());
  EXPECT_TRUE(Window->rbtnConnect->isEnabled());
  EXPECT_EQ(Window->windowTitle(), "Tolvane");
  EXPECT_EQ(Window->StatusPanel0->text(), "Stopped...");
  EXPECT_EQ(ViewLines(), FormLines());
  EXPECT_EQ(ViewLines().mid(5), QStringList{"Stopped..."});

  // Nothing that was clicked during the run is done after it: no second
  // run, no help, the profile as it was.
  QTest::qWait(300);
  EXPECT_EQ(Peer.Received().size(), 3u);
  EXPECT_EQ(Form->Calls.size(), 2u);
  EXPECT_EQ(ViewLines().last(), "Stopped...");
  EXPECT_TRUE(Window->rbtnCentrex->isChecked());
  EXPECT_TRUE(Form->rbtnCentrex.Checked);
  EXPECT_FALSE(Form->rbtnConnect.Checked);

  // A run to its end: the report is the form's, and "Finish..." ends it.
  Form->IdDNSResolver1->ReceiveTimeout = 100;
  ClickStartAndWait();
  EXPECT_EQ(ViewLines(), FormLines());
  EXPECT_EQ(ViewLines().last(), "");
  EXPECT_EQ(Window->StatusPanel0->text(), "Finish...");
  EXPECT_EQ(Window->windowTitle(), "Tolvane");
}

// Each kind's wait, stopped and closed: the run ends at once, the report
// says what was written before the stop, and a closed window goes.
TEST_F(RunTest, StopAndCloseEndEachKindsWaitAtOnce) {
  const struct {
    const char* Kind;
    const char* Ini;
    QStringList Written;  // before the wait, after a time stamp where the kind writes one
    bool Stamp;
  } cases[] = {
      {"TFTP", "[centrex]\r\ntftp=127.0.0.1\r\ntftpfile=f.txt\r\ndns=127.0.0.1\r\n", {}, true},
      {"NTP", "[centrex]\r\nntp=127.0.0.1\r\ndns=127.0.0.1\r\n", {}, true},
      {"DNS", "[centrex]\r\ndns=127.0.0.1;127.0.0.1\r\n", kDnsHeader, false},
  };
  for (const auto& c : cases) {
    for (const bool close : {false, true}) {
      SCOPED_TRACE(std::string(c.Kind) + (close ? ", closed" : ", stopped"));
      StartSilent(c.Ini);
      // The NTP check's first wait is only 100 ms: give it the window's own.
      Form->IdSNTP1->ReceiveTimeout = 1000;
      const std::size_t before = Peer.Received().size();
      StartAndWaitForRequest(before + 1);
      EXPECT_TRUE(Window->windowTitle().startsWith("Tolvane - Checking " + QString(c.Kind) +
                                                   " 127.0.0.1 (1 of "))
          << Window->windowTitle().toStdString();
      const auto stopped = std::chrono::steady_clock::now();
      if (close) {
        EXPECT_TRUE(Window->close());
        EXPECT_FALSE(Window->Running());
        EXPECT_FALSE(Window->isVisible());
      } else {
        QTest::mouseClick(Window->Button1, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !Window->Running(); }, 5000));
      }
      EXPECT_LT(MillisecondsSince(stopped), 100.0);
      // The check in flight only: no later check started.
      EXPECT_EQ(Form->Calls.size(), 1u);
      if (!close) {
        QStringList lines = ViewLines();
        if (c.Stamp && !lines.isEmpty()) lines.removeFirst();
        EXPECT_EQ(lines, c.Written + QStringList{"Stopped..."});
        EXPECT_EQ(ViewLines(), FormLines());
      }
      Window->SetForm(nullptr);
      Form.reset();
      Window.reset();
    }
  }
}

}  // namespace
