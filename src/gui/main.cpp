// Program entry: the application, the window with its form, start-up, and the
// message loop until the window is closed. Nothing is saved at exit.
#include <QApplication>
#include <QFile>
#include <memory>

#include "MainWindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  MainWindow window;
  std::unique_ptr<TForm1> form;
  try {
    // The program's own path finds the configuration file beside it.
    form = std::make_unique<TForm1>(
        window, QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
  } catch (const std::exception& e) {
    // Without its clients (no socket could be had) the window cannot work.
    window.ShowError(e.what());
    return 1;
  }
  window.SetForm(form.get());
  window.FormCreate();
  window.show();
  const int rc = app.exec();
  window.SetForm(nullptr);
  return rc;
}
