#include "support/program/ProgramHarness.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/servers/Isolation.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string LogFile(const std::string& what) {
  return OutputDir() + "/" + RunName() + "." + what + ".log";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string OutputDir() {
  // One folder per program that links the kit: test_e2e, test_check, the
  // demo, ... each keep their own.
  static const std::string dir = [] {
    const std::string path = std::string(TOLVANE_OUTPUT_ROOT) + "/" +
                             fs::read_symlink("/proc/self/exe").filename().string();
    fs::create_directories(path);
    return path;
  }();
  return dir;
}

std::string Shell(const std::string& command, int* rc) {
  // No command of ours may hang a test: xclip waits for the clipboard's owner,
  // and the owner is a program under test.
  const std::string full =
      "timeout 180 " + command + " 2>>" + Quote(OutputDir() + "/" + RunName() + ".commands.log");
  FILE* pipe = ::popen(full.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = ::pclose(pipe);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (rc != nullptr)
    *rc = code;
  else if (code != 0)
    throw std::runtime_error("command failed (" + std::to_string(code) + "): " + command);
  return out;
}

// ---------------------------------------------------------------- X server

XServer::XServer(const std::string& screen) {
  for (const char* tool : {"Xvfb", "xdotool", "xclip", "import", "capsh"})
    if (FindProgram(tool).empty()) throw std::runtime_error(std::string("missing tool: ") + tool);
  // Displays from :150 on; the benchmarks take theirs from :90 on, and a
  // display that two servers try at once could leave us on the other's.
  for (int n = 150; n < 200 && !FProcess; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (XDisplayTaken(n)) continue;
    const std::string display = ":" + std::to_string(n);
    auto process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", display, "-screen", "0", screen, "-nolisten", "tcp",
                                 "-noreset"},
        LogFile("xvfb"));
    ::setenv("DISPLAY", display.c_str(), 1);
    int rc = 1;
    WaitUntil(
        [&] {
          if (!process->Running()) return true;
          if (!fs::exists(socket)) return false;
          Shell("xdotool getdisplaygeometry", &rc);
          return rc == 0;
        },
        20s);
    if (process->Running() && rc == 0) {
      FDisplay = display;
      FProcess = std::move(process);
    }
  }
  if (!FProcess) throw std::runtime_error("no X server could be started");
}

// ------------------------------------------------------------------ servers

ServerSite SiteFor(const std::string& server, const std::string& address, int port) {
  return ServerSite{address, port, -1, LogFile(server + "-" + address)};
}

namespace {

[[noreturn]] void FailWithErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

const char* const kResolvConf = "/etc/resolv.conf";

}  // namespace

void EnterOwnMountNamespace() {
  static bool entered = false;
  if (entered) return;
  if (::unshare(CLONE_NEWNS) != 0) FailWithErrno("unshare(CLONE_NEWNS)");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    FailWithErrno("private mounts");
  entered = true;
}

ResolverFile::ResolverFile(const std::string& nameserver) : FDir(MakeTempDir("tolvane-resolver")) {
  if (!fs::exists(kResolvConf))
    throw std::runtime_error(std::string(kResolvConf) + " is missing: nothing to mount over");
  // No search list: a name is asked for as it is written, once.
  WriteFile(FDir + "/resolv.conf", "nameserver " + nameserver + "\noptions attempts:1\n");
  EnterOwnMountNamespace();
  if (::mount((FDir + "/resolv.conf").c_str(), kResolvConf, nullptr, MS_BIND, nullptr) != 0) {
    RemoveTree(FDir);
    FailWithErrno("bind mount over /etc/resolv.conf");
  }
}

ResolverFile::~ResolverFile() {
  ::umount2(kResolvConf, MNT_DETACH);
  RemoveTree(FDir);
}

SilentServer::SilentServer(const std::string& address, int port) {
  FSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
  if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    if (FSocket >= 0) ::close(FSocket);
    throw std::runtime_error("cannot bind " + address + ":" + std::to_string(port));
  }
}

SilentServer::~SilentServer() { ::close(FSocket); }

int SilentServer::Received() {
  char buffer[2048];
  while (::recv(FSocket, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++FCount;
  return FCount;
}

// ------------------------------------------------------------------ program

bool LacksSysTime(int pid) {
  constexpr unsigned long long kSysTime = 1ULL << 25;  // CAP_SYS_TIME
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  int sets = 0;
  while (std::getline(status, line)) {
    if (line.rfind("Cap", 0) != 0) continue;
    const auto colon = line.find(':');
    const unsigned long long mask = std::stoull(line.substr(colon + 1), nullptr, 16);
    if ((mask & kSysTime) != 0) return false;
    ++sets;
  }
  return sets == 5;
}

bool NamesNoSystemBus(int pid) {
  std::ifstream environ("/proc/" + std::to_string(pid) + "/environ");
  const std::string wanted = std::string("DBUS_SYSTEM_BUS_ADDRESS=") + kNoSystemBus;
  for (std::string entry; std::getline(environ, entry, '\0');)
    if (entry.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) == 0) return entry == wanted;
  return false;
}

// ------------------------------------------------------------ driven program

DrivenProgram::DrivenProgram(const std::string& folder, const std::string& program,
                             const std::string& exe, const std::string& ini) {
  FTempDir = MakeTempDir("tolvane-e2e");
  FFolder = FTempDir + "/" + folder;
  FWorkingDir = FTempDir + "/elsewhere";
  FExe = FFolder + "/" + exe;
  fs::create_directories(FFolder);
  fs::create_directories(FWorkingDir);
  fs::copy_file(program, FExe);
  if (!ini.empty()) WriteFile(IniPath(), ini);
}

DrivenProgram::~DrivenProgram() {
  FProcess.reset();
  RemoveTree(FTempDir);
}

void DrivenProgram::Start(const std::string& command, bool byPid, std::chrono::seconds limit) {
  // The program sets the clock from the NTP server: itself when it holds
  // CAP_SYS_TIME, else through systemd-timedated on the system bus. Here it
  // must not: the capability is dropped from the bounding set before the
  // program is started, and the system bus it inherits (IsolateNetwork)
  // cannot exist; the caller checks both.
  FProcess = std::make_unique<ChildProcess>(
      std::vector<std::string>{
          "capsh", "--drop=cap_sys_time", "--", "-c",
          "cd " + Quote(FWorkingDir) + " && exec " + command + " " + Quote(FExe)},
      LogFile("program"));
  WaitUntil(
      [&] {
        if (!FProcess->Running()) return true;
        int rc = 1;
        const std::string pid = byPid ? " --pid " + std::to_string(Pid()) : "";
        FWindow = Shell("xdotool search --onlyvisible" + pid + " --name '^Tolvane$'", &rc);
        FWindow = FWindow.substr(0, FWindow.find('\n'));
        return rc == 0 && !FWindow.empty();
      },
      limit);
  if (!FProcess->Running() || FWindow.empty())
    throw std::runtime_error("the program's window did not appear; its output:\n" +
                             ReadFile(LogFile("program")));
  for (const std::string& line : Lines(Shell("xdotool getwindowgeometry --shell " + FWindow))) {
    if (line.rfind("WIDTH=", 0) == 0) FWidth = std::stoi(line.substr(6));
    if (line.rfind("HEIGHT=", 0) == 0) FHeight = std::stoi(line.substr(7));
  }
}

void DrivenProgram::Click(int x, int y) {
  Shell("xdotool windowfocus --sync " + FWindow + " mousemove --window " + FWindow + " " +
        std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// Where the controls are: the window's layout, at 96 pixels per inch.
void DrivenProgram::ClickStart() { Click(32, 13); }
void DrivenProgram::ClickConnect() { Click(297 + 30, 13); }
void DrivenProgram::ClickStatusBar() { Click(50, FHeight - 9); }

XClient& DrivenProgram::X() {
  // Made once the X server is there: it connects to DISPLAY.
  if (!FX) FX = std::make_unique<XClient>();
  return *FX;
}

void DrivenProgram::Resize(int width, int height) {
  X().Resize(WindowId(FWindow), width, height);
  FWidth = width;
  FHeight = height;
}

bool DrivenProgram::WaitForTitle(const std::string& title, std::chrono::milliseconds limit) {
  // Looked at every 2 ms, a round trip to the X server each: a test times
  // how soon the title changes.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (Title() == title) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(2ms);
  }
}

bool DrivenProgram::WaitForRunEnd(std::chrono::seconds limit) {
  // Once the window has taken a click on Start its title names the run until
  // the run has ended; before that, "Tolvane" would say nothing.
  TakeInput();
  return WaitForTitle("Tolvane", limit);
}

std::vector<std::string> DrivenProgram::CopyReport() {
  if (!WaitForRunEnd()) throw std::runtime_error("the run did not end; its title: " + Title());
  // Into the report first, so that the keys reach it.
  Click(Width() / 2, Height() / 2);
  return ReportLines(CopyWith("ctrl+a ctrl+c", FWindow));
}

void DrivenProgram::KeyIn(const std::string& window, const std::string& key) {
  Shell("xdotool windowfocus --sync " + window + " key " + key);
}

std::string DrivenProgram::CopyWith(const std::string& keys, const std::string& window) {
  // A window may hand out the clipboard's old content while the keys are
  // still on their way, so the clipboard first gets a marker from another
  // client, and the copy is there once the marker is gone.
  ++FCopies;
  const std::string marker = "(tolvane e2e: not copied yet " + std::to_string(FCopies) + ")";
  Shell("printf %s " + Quote(marker) + " | xclip -i -selection clipboard >/dev/null");
  KeyIn(window, keys);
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
  WriteFile(OutputDir() + "/" + RunName() + ".copy" + std::to_string(FCopies) + ".txt", text);
  return text;
}

std::vector<std::string> DrivenProgram::ReportLines(std::string text) {
  // The Windows report ends its lines with CR LF; whether X gets them so is
  // Wine's choice.
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  lines.push_back(text.substr(start));
  return lines;
}

// ----------------------------------------------------------- Linux program

Program::Program(const std::string& ini)
    // A blank in the folder's name, as in many a user's folder.
    : DrivenProgram("Brisca tools", TOLVANE_PROGRAM, "Tolvane", ini) {
  Start("env LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb", true, 60s);
  if (!LacksSysTime(Pid())) {
    Stop();
    throw std::runtime_error("the program holds CAP_SYS_TIME; it must never run so here");
  }
  if (!NamesNoSystemBus(Pid())) {
    Stop();
    throw std::runtime_error("the program may reach a system bus; it must never run so here");
  }
  Shell("xdotool windowfocus --sync " + FWindow);
  // This first copy also makes the window the clipboard's owner, which
  // WaitIdle relies on.
  FStartReport = CopyReport();
}

void Program::WaitIdle() {
  // The window answers a request for the clipboard's content from its event
  // loop, after the events that came before it, and on the connection it
  // changes its title on. Whether it owns the clipboard or no one does, the
  // answer itself does not matter.
  int rc = 0;
  Shell("xclip -o -selection clipboard -t UTF8_STRING >/dev/null", &rc);
}

std::vector<std::string> Program::OtherWindows() {
  int rc = 1;
  std::vector<std::string> others;
  for (const std::string& w :
       Lines(Shell("xdotool search --onlyvisible --pid " + std::to_string(Pid()), &rc)))
    if (w != FWindow) others.push_back(w);
  return others;
}

void Program::Screenshot(const std::string& name) {
  // Round trips through the window's event loop first, so that what the last
  // input changed has been painted.
  WaitIdle();
  WaitIdle();
  int x = 0, y = 0;
  for (const std::string& line : Lines(Shell("xdotool getwindowgeometry --shell " + FWindow))) {
    if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
    if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
  }
  const std::string file = OutputDir() + "/" + name + ".png";
  Shell("import -window root -crop " + std::to_string(Width()) + "x" + std::to_string(Height()) +
        "+" + std::to_string(x) + "+" + std::to_string(y) + " +repage " + Quote(file));
}
