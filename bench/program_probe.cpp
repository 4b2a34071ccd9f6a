// A measurement hook for the built program, loaded into it with LD_PRELOAD by
// bench_program; the program itself carries nothing for the benchmark.
//
// Qt calls the startup function below from the QApplication constructor. It
// installs an application-wide event filter that watches paint events: the
// first one after which the window's report log holds the help text is the
// moment the user sees the help. What happens then depends on
// TOLVANE_BENCH_PROBE:
//   help  write the time since TOLVANE_BENCH_T0 (CLOCK_MONOTONIC, ns, taken
//         by the driver just before it started the program) and quit;
//   run   also click Start, wait for "Finish...", then write the peak
//         resident size (VmHWM) and the report log, and quit.
// The result goes to the file TOLVANE_BENCH_OUT.
//
// Safety: before clicking Start the probe reads the program's own INI and
// refuses unless every server in it is a 127.x address, and it refuses when
// the process could set the clock (CAP_SYS_TIME in its effective set).
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const char* const HelpMarker = "Program pro kontrolu dostupnosti";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

double MsSinceT0() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const double nowNs = static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
  return (nowNs - std::stod(Env("TOLVANE_BENCH_T0"))) / 1e6;
}

std::string StatusLine(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return line;
  return "";
}

bool MayDriveTheClock() {
  // CapEff is a hex mask; CAP_SYS_TIME is bit 25.
  const std::string line = StatusLine("CapEff:");
  if (line.empty()) return true;
  const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
  return (mask >> 25 & 1) != 0;
}

// Every tftp, ntp and dns value of the INI beside the program must name
// loopback servers only.
bool IniIsLoopbackOnly() {
  std::string exe(4096, '\0');
  const long n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  if (n <= 0) return false;
  exe.resize(static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  const std::size_t dot = exe.rfind('.');
  const std::string ini =
      (dot != std::string::npos && dot > slash ? exe.substr(0, dot) : exe) + ".ini";
  std::ifstream in(ini);
  if (!in) return false;
  std::string line;
  int servers = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key != "tftp" && key != "ntp" && key != "dns") continue;
    std::stringstream values(line.substr(eq + 1));
    std::string v;
    while (std::getline(values, v, ';')) {
      v.erase(0, v.find_first_not_of(' '));
      if (v.empty()) continue;
      if (v.rfind("127.", 0) != 0) return false;
      ++servers;
    }
  }
  return servers > 0;
}

QString LogText() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    for (QPlainTextEdit* e : top->findChildren<QPlainTextEdit*>()) return e->toPlainText();
    for (QTextEdit* e : top->findChildren<QTextEdit*>()) return e->toPlainText();
  }
  return {};
}

QString StatusText() {
  QString all;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    for (QStatusBar* bar : top->findChildren<QStatusBar*>()) {
      all += bar->currentMessage() + "\n";
      for (QLabel* label : bar->findChildren<QLabel*>()) all += label->text() + "\n";
    }
  }
  return all;
}

QAbstractButton* StartButton() {
  for (QWidget* top : QApplication::topLevelWidgets())
    for (QAbstractButton* b : top->findChildren<QAbstractButton*>())
      if (b->text() == "Start") return b;
  return nullptr;
}

class TProbe : public QObject {
 public:
  explicit TProbe(std::string mode) : FMode(std::move(mode)), FOut(Env("TOLVANE_BENCH_OUT")) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!FSeen && event->type() == QEvent::Paint && watched->isWidgetType() &&
        LogText().contains(QString::fromUtf8(HelpMarker))) {
      FSeen = true;
      // Painting and the flush to the screen finish before the event loop
      // takes the next timer, so this is the moment the help is visible.
      QTimer::singleShot(0, this, [this] { HelpShown(); });
    }
    return false;
  }

 private:
  void HelpShown() {
    Write("help_ms=" + std::to_string(MsSinceT0()) + "\n");
    if (FMode != "run") {
      Finish(0);
      return;
    }
    if (MayDriveTheClock() || !IniIsLoopbackOnly()) {
      Write(
          "error=refused to press Start: CAP_SYS_TIME held or the INI names a non-loopback "
          "server\n");
      Finish(3);
      return;
    }
    QAbstractButton* start = StartButton();
    if (start == nullptr) {
      Write("error=no Start button\n");
      Finish(3);
      return;
    }
    start->click();
    // The run goes on a worker of the window's: this looks for its end.
    auto* poll = new QTimer(this);
    QObject::connect(poll, &QTimer::timeout, this, [this, poll] {
      if (QApplication::activeModalWidget() != nullptr) {
        Write("error=an error box appeared during the run\n");
        Finish(4);
      } else if (StatusText().contains("Finish...")) {
        poll->stop();
        const std::string hwm = StatusLine("VmHWM:");
        Write("rss_kib=" + std::to_string(std::stol(hwm.substr(6))) + "\n");
        Write("log<<\n" + LogText().toStdString() + "\n>>log\n");
        Finish(0);
      }
    });
    poll->start(10);
  }

  void Write(const std::string& text) {
    std::ofstream out(FOut, std::ios::app);
    out << text;
  }

  void Finish(int code) {
    QTimer::singleShot(0, [code] { QCoreApplication::exit(code); });
  }

  std::string FMode;
  std::string FOut;
  bool FSeen = false;
};

void InstallProbe() {
  const std::string mode = Env("TOLVANE_BENCH_PROBE");
  if (mode.empty() || Env("TOLVANE_BENCH_T0").empty() || Env("TOLVANE_BENCH_OUT").empty()) return;
  // Lives as long as the application; parented to it, it goes with it.
  auto* probe = new TProbe(mode);
  probe->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(probe);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
