#include "e2e/WineProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "e2e/Harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string LogFile(const std::string& what) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return OutputDir() + "/" + (info != nullptr ? info->name() : "setup") + "." + what + ".log";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// What every Wine command runs with, inside capsh: the prefix, and a home
// folder inside it, so that Wine writes nothing into the user's; no debug
// output; no Mono or Gecko installer dialogs; no menu entries written into
// the user's home (winemenubuilder); the Czech locale of the program's users,
// whose date and time formats the report shows (Wine takes them from LANG,
// whether or not this machine has that locale).
std::string WineEnvironment(const std::string& prefix) {
  return "env WINEPREFIX=" + Quote(prefix) + " HOME=" + Quote(prefix + "/home") +
         " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml,winemenubuilder.exe=d'"
         " LC_ALL=cs_CZ.UTF-8 LANG=cs_CZ.UTF-8 ";
}

}  // namespace

// ------------------------------------------------------------------- prefix

WinePrefix::WinePrefix() : FPath(TOLVANE_WINE_PREFIX) {
  for (const char* tool : {"wine", "wineserver", "capsh"})
    if (FindProgram(tool).empty()) throw std::runtime_error(std::string("missing tool: ") + tool);
  fs::create_directories(FPath + "/home");
  // Wine opens the program's sockets in the wineserver, so a wineserver left
  // from another run, in another network namespace, must not serve this one.
  if (!Processes().empty()) {
    int rc = 0;
    Shell(Command("wineserver -k"), &rc);
    if (!WaitUntil([&] { return Processes().empty(); }, 20s))
      throw std::runtime_error("the Wine processes of " + FPath + " would not end");
  }
  if (!fs::exists(FPath + "/system.reg")) {
    // The first start of a prefix takes a minute or so; later ones a second.
    // The wineserver writes the registry files when it ends, a few seconds
    // after its last client: wait for that before looking.
    int rc = 0;
    Shell(Command("wineboot -i") + " >>" + Quote(LogFile("wineboot")), &rc);
    int waited = 0;
    Shell(Command("wineserver -w"), &waited);
    if (rc != 0 || !fs::exists(FPath + "/system.reg"))
      throw std::runtime_error("wineboot could not make the prefix " + FPath + "; see " +
                               LogFile("wineboot"));
  }
}

WinePrefix::~WinePrefix() {
  // Ends the prefix's wineserver and every process it serves; -w waits for
  // it to be gone. Both are Wine processes too.
  int rc = 0;
  Shell(Command("wineserver -k"), &rc);
  Shell(Command("wineserver -w"), &rc);
  WaitUntil([&] { return Processes().empty(); }, 20s);
}

std::string WinePrefix::Command(const std::string& command) const {
  return "capsh --drop=cap_sys_time -- -c " + Quote("exec " + WineEnvironment(FPath) + command);
}

std::vector<std::pair<int, std::string>> WinePrefix::Processes() const {
  const std::string entry = "WINEPREFIX=" + FPath;
  std::vector<std::pair<int, std::string>> found;
  for (const auto& dir : fs::directory_iterator("/proc")) {
    const std::string name = dir.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ(dir.path() / "environ", std::ios::binary);
    std::string variable;
    bool ours = false;
    while (!ours && std::getline(environ, variable, '\0')) ours = variable == entry;
    if (!ours) continue;
    std::ifstream comm(dir.path() / "comm");
    std::string command;
    std::getline(comm, command);
    found.emplace_back(std::stoi(name), command);
  }
  return found;
}

void WinePrefix::CheckNoneCanSetTheClock() const {
  const auto processes = Processes();
  bool server = false;
  std::string holders;
  for (const auto& [pid, command] : processes) {
    if (command.rfind("wineserver", 0) == 0) server = true;
    // A process that ended between the listing and the look is no holder.
    if (!LacksSysTime(pid) && fs::exists("/proc/" + std::to_string(pid)))
      holders += " " + std::to_string(pid) + " (" + command + ")";
  }
  if (!holders.empty())
    throw std::runtime_error("Wine processes that could set the clock:" + holders);
  if (!server) throw std::runtime_error("the wineserver of " + FPath + " was not found");
}

// ------------------------------------------------------------------ program

WineProgram::WineProgram(const WinePrefix& prefix, const std::string& ini) : FPrefix(prefix) {
  FTempDir = MakeTempDir("tolvane-wine-e2e");
  // A blank and letters outside ASCII in the folder's name, as in many a
  // Czech user's folder: the program finds its INI file through them.
  FFolder = FTempDir + "/Nástroje Brisca";
  FWorkingDir = FTempDir + "/elsewhere";
  fs::create_directories(FFolder);
  fs::create_directories(FWorkingDir);
  const std::string exe = FFolder + "/Tolvane.exe";
  fs::copy_file(TOLVANE_WINE_PROGRAM, exe);
  if (!ini.empty()) WriteFile(IniPath(), ini);

  FProcess = std::make_unique<ChildProcess>(
      std::vector<std::string>{"capsh", "--drop=cap_sys_time", "--", "-c",
                               "cd " + Quote(FWorkingDir) + " && exec " +
                                   WineEnvironment(prefix.Path()) + "wine " + Quote(exe)},
      LogFile("program"));
  WaitUntil(
      [&] {
        if (!FProcess->Running()) return true;
        int rc = 1;
        FWindow = Shell("xdotool search --onlyvisible --name '^Tolvane$'", &rc);
        FWindow = FWindow.substr(0, FWindow.find('\n'));
        return rc == 0 && !FWindow.empty();
      },
      120s);
  if (!FProcess->Running() || FWindow.empty())
    throw std::runtime_error("the program's window did not appear; its output:\n" +
                             ReadFile(LogFile("program")));

  // No Start before every Wine process, the program's own included, is
  // known to lack the right to set the clock.
  bool listed = false;
  for (const auto& process : prefix.Processes()) listed |= process.first == FProcess->Pid();
  if (!listed) {
    FProcess->Stop();
    throw std::runtime_error("the program is not among the processes of " + prefix.Path());
  }
  try {
    prefix.CheckNoneCanSetTheClock();
  } catch (...) {
    FProcess->Stop();
    throw;
  }

  for (const std::string& line : Lines(Shell("xdotool getwindowgeometry --shell " + FWindow))) {
    if (line.rfind("WIDTH=", 0) == 0) FWidth = std::stoi(line.substr(6));
    if (line.rfind("HEIGHT=", 0) == 0) FHeight = std::stoi(line.substr(7));
  }
  FStartReport = CopyReport();
}

WineProgram::~WineProgram() {
  FProcess.reset();
  RemoveTree(FTempDir);
}

void WineProgram::Click(int x, int y) {
  Shell("xdotool windowfocus --sync " + FWindow + " mousemove --window " + FWindow + " " +
        std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// Where the controls are: the window's layout, at 96 pixels per inch.
void WineProgram::ClickStart() { Click(32, 13); }
void WineProgram::ClickConnect() { Click(297 + 30, 13); }
void WineProgram::ClickStatusBar() { Click(50, FHeight - 9); }

std::string WineProgram::CopyWith(const std::string& keys, const std::string& window) {
  ++FCopies;
  const std::string marker = "(tolvane e2e: not copied yet " + std::to_string(FCopies) + ")";
  Shell("printf %s " + Quote(marker) + " | xclip -i -selection clipboard >/dev/null");
  Shell("xdotool windowfocus --sync " + window + " key " + keys);
  std::string text = marker;
  int rc = 1;
  // A run against silent servers takes a few seconds; Wine's first copy
  // some more.
  WaitUntil(
      [&] {
        text = Shell("xclip -o -selection clipboard -t UTF8_STRING", &rc);
        return rc == 0 && text != marker;
      },
      120s);
  if (rc != 0 || text == marker) throw std::runtime_error("nothing was copied from " + window);
  // Wine hands X the clipboard's whole memory block, which can go on past
  // the text's terminating zero; a Windows program reading the clipboard
  // stops at that zero, and so does this.
  text.resize(std::min(text.size(), text.find('\0')));
  WriteFile(OutputDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                ".copy" + std::to_string(FCopies) + ".txt",
            text);
  return text;
}

std::vector<std::string> WineProgram::CopyReport() {
  // Into the report first, so that the keys reach it.
  Click(FWidth / 2, FHeight / 2);
  std::string text = CopyWith("ctrl+a ctrl+c", FWindow);
  // The RichEdit ends its lines with CR LF; whether X gets them so is Wine's
  // choice.
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  lines.push_back(text.substr(start));
  return lines;
}

std::vector<std::string> WineProgram::OtherWindows() {
  // The error box bears the program's title too.
  int rc = 1;
  std::vector<std::string> others;
  for (const std::string& w : Lines(Shell("xdotool search --onlyvisible --name '^Tolvane$'", &rc)))
    if (w != FWindow) others.push_back(w);
  return others;
}

void WineProgram::KeyIn(const std::string& window, const std::string& key) {
  Shell("xdotool windowfocus --sync " + window + " key " + key);
}

std::string WineProgram::CopyFrom(const std::string& window) { return CopyWith("ctrl+c", window); }

void WineProgram::Screenshot(const std::string& name) {
  // Input is handled, and painted, a moment after it was given.
  std::this_thread::sleep_for(500ms);
  const std::string file = OutputDir() + "/" + name + ".png";
  Shell("import -window root " + Quote(file));
}
