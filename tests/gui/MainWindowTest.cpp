#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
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
#include <filesystem>
#include <initializer_list>
#include <memory>

#include "app/FormFixture.h"
#include "app/NoWriteOverride.h"
#include "gui/qt/MainWindow.h"
#include "net/IdException.h"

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
  QString LogBehind;  // what the window's log showed behind the box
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

  QStringList ViewLines() const { return Window->RichEdit1->toPlainText().split('\n'); }
  // The form's log as the view should show it.
  QStringList FormLines() const {
    QStringList lines;
    for (const std::string& line : Form->RichEdit1.Lines()) lines << QString::fromStdString(line);
    return lines;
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

  QTest::mouseClick(Window->Button1, Qt::LeftButton);
  EXPECT_EQ(Form->Calls, std::vector<std::string>{"dns 127.0.0.2 " + std::string(ServiceHostName)});
  EXPECT_EQ(Window->StatusPanel0->text(), "Finish...");
  EXPECT_EQ(Window->RichEdit1->toPlainText(), "");

  QTest::mouseClick(Window->rbtnCentrex, Qt::LeftButton);
  QTest::mouseClick(Window->rbtnCentrex, Qt::LeftButton);  // a second click keeps it checked
  EXPECT_TRUE(Window->rbtnCentrex->isChecked());
  EXPECT_FALSE(Window->rbtnConnect->isChecked());
  EXPECT_TRUE(Form->rbtnCentrex.Checked);
  EXPECT_FALSE(Form->rbtnConnect.Checked);
  QTest::mouseClick(Window->Button1, Qt::LeftButton);
  EXPECT_EQ(Form->Calls.back(), "ntp 127.0.0.1");
}

TEST_F(GuiTest, AClickOnEitherStatusPanelShowsTheHelp) {
  StartWith(kProfiles);
  const QStringList help = ViewLines();
  for (QLabel* panel : {Window->StatusPanel0, Window->StatusPanel1}) {
    QTest::mouseClick(Window->Button1, Qt::LeftButton);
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
  QTest::mouseClick(Window->Button1, Qt::LeftButton);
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
  Form->OnCall = nullptr;
  QTest::mouseClick(Window->Button1, Qt::LeftButton);
  EXPECT_EQ(Window->StatusPanel0->text(), "Finish...");
}

}  // namespace
