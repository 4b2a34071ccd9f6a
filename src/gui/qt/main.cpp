// Program entry: the application and the window, then the program's life
// over it (RunForm) with Qt's event loop.
#include <QApplication>
#include <QFile>

#include "gui/qt/MainWindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  MainWindow window;
  // The program's own path finds the configuration file.
  const std::string exeName =
      QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
  return RunForm(
      window, exeName, [&] { window.show(); }, [&] { return app.exec(); });
}
