// The Qt window on a screen too small for its layout: 1600 x 1000 pixels at
// 200 % scaling (the screen's 192 DPI, see CMakeLists.txt), 800 x 500 of the
// window's own, as on many a laptop. The offscreen platform gives windows a
// frame of 2 pixels, which must be on the screen too.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QStatusBar>
#include <QTest>

#include "app/FormFixture.h"
#include "gui/qt/MainWindow.h"

// How a rectangle is shown when a case fails (found by its type, which is
// in the global namespace).
static void PrintTo(const QRect& r, std::ostream* out) {
  *out << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace {

TEST(SmallScreen, TheWholeWindowIsOnTheScreen) {
  int argc = 1;
  char arg0[] = "test_gui_small_screen";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_EQ(free, QRect(0, 0, 800, 500)) << "the screen this test was made for";

  TempProgramFolder folder;
  WriteFile(folder.Ini(), "[centrex]\r\nntp=127.0.0.1\r\n");
  MainWindow window;
  RecordingForm form(window, folder.Program());
  window.SetForm(&form);
  window.FormCreate();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // As tall as the screen, moved up from its place to the top; it stays at
  // its place from the left, where it fits.
  EXPECT_EQ(window.frameGeometry(), QRect(198, 0, 440, 500));
  // The status bar, where Finish... shows and whose click brings the help,
  // is on the screen, whole.
  const QRect bar(window.StatusBar1->mapToGlobal(QPoint(0, 0)), window.StatusBar1->size());
  EXPECT_TRUE(free.contains(bar)) << bar.y() << " + " << bar.height();
  window.SetForm(nullptr);
}

}  // namespace
