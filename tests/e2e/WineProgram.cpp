#include "e2e/WineProgram.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/program/ProgramHarness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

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

std::string ChildOutput(std::string output) {
  static const std::string kMarker = "[  SKIPPED ]";
  for (std::size_t at = output.find(kMarker); at != std::string::npos;
       at = output.find(kMarker, at + kMarker.size()))
    output.replace(at, kMarker.size(), "[  skipped ]");
  return output;
}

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

std::string WinePrefix::RoamingAppData() const {
  // Under drive_c/users/<the user Wine runs as>; Public is every user's.
  for (const auto& user : fs::directory_iterator(FPath + "/drive_c/users")) {
    const fs::path roaming = user.path() / "AppData" / "Roaming";
    if (user.path().filename() != "Public" && fs::is_directory(roaming)) return roaming.string();
  }
  throw std::runtime_error("no user's AppData\\Roaming in " + FPath);
}

// ------------------------------------------------------------------ program

namespace {

[[noreturn]] void FailWithErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

ReadOnlyMount::ReadOnlyMount(const std::string& folder) : FFolder(folder) {
  const auto fail = FailWithErrno;
  EnterOwnMountNamespace();
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) fail("bind mount");
  if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    fail("read-only mount");
}

ReadOnlyMount::~ReadOnlyMount() { ::umount2(FFolder.c_str(), MNT_DETACH); }

WineProgram::WineProgram(const WinePrefix& prefix, const std::string& ini, bool readOnlyFolder)
    // A blank and letters outside ASCII in the folder's name, as in many a
    // Czech user's folder: the program finds its INI file through them.
    : DrivenProgram("Nástroje Brisca", TOLVANE_WINE_PROGRAM, "Tolvane.exe", ini) {
  if (readOnlyFolder) FReadOnly = std::make_unique<ReadOnlyMount>(Folder());
  Start(WineEnvironment(prefix.Path()) + "wine", false, 120s);
  // No Start before every Wine process, the program's own included, is
  // known to lack the right to set the clock.
  bool listed = false;
  for (const auto& process : prefix.Processes()) listed |= process.first == Pid();
  if (!listed) {
    Stop();
    throw std::runtime_error("the program is not among the processes of " + prefix.Path());
  }
  try {
    prefix.CheckNoneCanSetTheClock();
  } catch (...) {
    Stop();
    throw;
  }
  FStartReport = CopyReport();
}

void WineProgram::TakeInput() {
  Click(Width() / 2, Height() / 2);
  CopyWith("ctrl+a ctrl+c", FWindow);
}

std::vector<std::string> WineProgram::CopyReportAfterKeys(const std::string& keys) {
  return ReportLines(CopyWith(keys + " ctrl+a ctrl+c", FWindow));
}

std::vector<std::string> WineProgram::OtherWindows() {
  // The error box bears the program's title too.
  int rc = 1;
  std::vector<std::string> others;
  for (const std::string& w : Lines(Shell("xdotool search --onlyvisible --name '^Tolvane$'", &rc)))
    if (w != FWindow) others.push_back(w);
  return others;
}

void WineProgram::Screenshot(const std::string& name) {
  // Input is handled, and painted, a moment after it was given.
  std::this_thread::sleep_for(500ms);
  const std::string file = OutputDir() + "/" + name + ".png";
  Shell("import -window root " + Quote(file));
}
