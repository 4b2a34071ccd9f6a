// Program entry: the application, the window with its form, start-up, and the
// message loop until the window is closed. Nothing is saved at exit.
#include <QApplication>
#include <QFile>
#include <optional>

#include "gui/qt/MainWindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  MainWindow window;
  std::optional<TForm1> form;
  // The program's own path finds the configuration file beside it.
  const std::string exeName =
      QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
  HandleEvent(window, [&] { form.emplace(window, exeName); });
  // Without its clients (no socket could be had) the window cannot work.
  if (!form) return 1;
  window.SetForm(&*form);
  window.FormCreate();
  window.show();
  const int rc = app.exec();
  window.SetForm(nullptr);
  return rc;
}
