#include "e2e/Harness.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string TestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info != nullptr ? info->name() : "setup";
}

std::string LogFile(const std::string& what) {
  return OutputDir() + "/" + TestName() + "." + what + ".log";
}

void MakeReadable(const std::string& path) {
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// The hex form /proc/net/udp uses for a bound address: the address as the
// machine stores it, then the port.
std::string ProcNetUdpKey(const std::string& address, int port) {
  in_addr a{};
  ::inet_pton(AF_INET, address.c_str(), &a);
  char key[32];
  std::snprintf(key, sizeof key, "%08X:%04X", a.s_addr, port);
  return key;
}

bool UdpBound(const std::string& address, int port) {
  std::ifstream udp("/proc/net/udp");
  const std::string key = ProcNetUdpKey(address, port);
  std::string line;
  while (std::getline(udp, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    if (local == key) return true;
  }
  return false;
}

// One datagram to address:port and the first answer, empty when none came in
// time. Used only to see that a server is ready.
std::string Ask(const std::string& address, int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return "";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  std::string answer;
  if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to) == static_cast<ssize_t>(request.size())) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 500) == 1) {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) answer.assign(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

void WaitReady(const std::string& what, ChildProcess& process, const std::function<bool()>& ready,
               const std::string& log) {
  const bool ok = WaitUntil([&] { return !process.Running() || ready(); }, 60s);
  if (!ok || !process.Running())
    throw std::runtime_error(what + " did not come up; its output:\n" + ReadFile(log));
}

// A configuration text with its @NAME@ fields filled in.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& fields) {
  for (const auto& [name, value] : fields)
    for (std::size_t at; (at = text.find(name)) != std::string::npos;)
      text.replace(at, name.size(), value);
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

std::string OutputDir() {
  static const std::string dir = [] {
    fs::create_directories(TOLVANE_E2E_OUTPUT);
    return std::string(TOLVANE_E2E_OUTPUT);
  }();
  return dir;
}

std::string Shell(const std::string& command, int* rc) {
  // No command of ours may hang a test: xclip waits for the clipboard's owner,
  // and the owner is a program under test.
  const std::string full =
      "timeout 180 " + command + " 2>>" + Quote(OutputDir() + "/" + TestName() + ".commands.log");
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

void RequireRoot() {
  if (::geteuid() != 0)
    throw std::runtime_error(
        "the end-to-end tests start servers on the ports 53, 69 and 123 and must run as root");
}

// ---------------------------------------------------------------- X server

XServer::XServer() {
  for (const char* tool : {"Xvfb", "xdotool", "xclip", "import", "capsh"})
    if (FindProgram(tool).empty()) throw std::runtime_error(std::string("missing tool: ") + tool);
  // Displays from :150 on; the benchmarks take theirs from :90 on, and a
  // display that two servers try at once could leave us on the other's.
  for (int n = 150; n < 200 && !FProcess; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") || fs::exists(socket)) continue;
    const std::string display = ":" + std::to_string(n);
    // Big enough for the whole window at its place (198,134, 440x640) and
    // for the error box beside it.
    auto process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten",
                                 "tcp", "-noreset"},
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

TftpServer::TftpServer(const std::string& address,
                       const std::vector<std::pair<std::string, std::string>>& files) {
  FRoot = MakeTempDir("tolvane-e2e-tftp");
  MakeReadable(FRoot);
  for (const auto& [name, content] : files) {
    const fs::path path = fs::path(FRoot) / name;
    for (fs::path dir = path.parent_path(); dir != FRoot; dir = dir.parent_path()) {
      fs::create_directories(dir);
      MakeReadable(dir);
    }
    WriteFile(path.string(), content);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  }
  const std::string log = LogFile("tftpd-" + address);
  // -L: stay in the foreground; -s: serve the folder as its root.
  FProcess = std::make_unique<ChildProcess>(
      std::vector<std::string>{"in.tftpd", "-L", "-a", address + ":69", "-s", FRoot}, log);
  WaitReady(
      "in.tftpd on " + address, *FProcess, [&] { return UdpBound(address, 69); }, log);
}

TftpServer::~TftpServer() {
  FProcess.reset();
  RemoveTree(FRoot);
}

NtpServer::NtpServer(const std::string& address) {
  FDir = MakeTempDir("tolvane-e2e-ntp");
  const std::string conf = FDir + "/chrony.conf";
  // No sources: the local reference makes it answer at stratum 8 at once. No
  // command port and no command socket, so it leaves any other chronyd on
  // this machine alone.
  WriteFile(conf, Fill(R"(bindaddress @ADDRESS@
port 123
cmdport 0
bindcmdaddress /
local stratum 8
allow 127.0.0.0/8
pidfile @DIR@/chronyd.pid
)",
                       {{"@DIR@", FDir}, {"@ADDRESS@", address}}));
  const std::string log = LogFile("chronyd-" + address);
  // -x: never touch this machine's clock; -d: foreground, log to stderr.
  FProcess = std::make_unique<ChildProcess>(
      std::vector<std::string>{"chronyd", "-x", "-d", "-u", "root", "-f", conf}, log);
  // Ready once it answers a client request as a synchronised server.
  std::string request(48, '\0');
  request[0] = 0x23;  // LI 0, version 4, mode 3 (client)
  WaitReady(
      "chronyd on " + address, *FProcess,
      [&] {
        const std::string reply = Ask(address, 123, request);
        return reply.size() >= 48 && (reply[0] & 0x07) == 4 && (reply[0] & 0xC0) != 0xC0 &&
               reply[1] != 0;
      },
      log);
}

NtpServer::~NtpServer() {
  FProcess.reset();
  RemoveTree(FDir);
}

LoopbackAddress::LoopbackAddress(const std::string& address) : FAddress(address) {
  if (FindProgram("ip").empty()) throw std::runtime_error("missing tool: ip");
  const std::string listed = Shell("ip -4 -o addr show dev lo");
  if (listed.find(" " + address + "/") != std::string::npos) return;
  Shell("ip addr add " + address + "/32 dev lo");
  FAdded = true;
}

LoopbackAddress::~LoopbackAddress() {
  int rc = 0;
  if (FAdded) Shell("ip addr del " + FAddress + "/32 dev lo", &rc);
}

DnsServer::DnsServer(const std::string& address, const std::string& zone,
                     const std::string& zoneText)
    : FAddress(address) {
  FDir = MakeTempDir("tolvane-e2e-dns");
  WriteFile(FDir + "/zone.db", zoneText);
  // Authoritative only. minimal-responses no: the answers carry their
  // authority and additional sections, which the report lists as well.
  WriteFile(FDir + "/named.conf",
            Fill(R"(options {
  directory "@DIR@";
  pid-file none;
  session-keyfile none;
  listen-on port 53 { @ADDRESS@; };
  listen-on-v6 { none; };
  recursion no;
  minimal-responses no;
  dnssec-validation no;
  notify no;
};
controls { };
zone "@ZONE@" { type primary; file "@DIR@/zone.db"; };
)",
                 {{"@DIR@", FDir}, {"@ADDRESS@", address}, {"@ZONE@", zone}}));
  const std::string log = LogFile("named-" + address);
  // -g: foreground, log to stderr; -4: IPv4 only; -n 1: one worker.
  FProcess = std::make_unique<ChildProcess>(
      std::vector<std::string>{"named", "-g", "-4", "-n", "1", "-c", FDir + "/named.conf"}, log);
  // Ready once it answers for the zone: a query for its SOA record.
  std::string query("\x12\x34\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
  std::istringstream labels(zone);
  std::string label;
  while (std::getline(labels, label, '.')) query += static_cast<char>(label.size()) + label;
  query += std::string("\x00\x00\x06\x00\x01", 5);
  WaitReady(
      "named on " + address, *FProcess,
      [&] {
        const std::string reply = Ask(address, 53, query);
        return reply.size() > 12 && reply[0] == 0x12 && reply[1] == 0x34 &&
               (reply[3] & 0x0F) == 0 && reply[7] != 0;
      },
      log);
}

DnsServer::~DnsServer() {
  FProcess.reset();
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

Program::Program(const std::string& ini) {
  FTempDir = MakeTempDir("tolvane-e2e");
  // A blank in the folder's name, as in many a user's folder.
  FFolder = FTempDir + "/Brisca tools";
  FWorkingDir = FTempDir + "/elsewhere";
  fs::create_directories(FFolder);
  fs::create_directories(FWorkingDir);
  fs::copy_file(TOLVANE_PROGRAM, FFolder + "/Tolvane");
  if (!ini.empty()) WriteFile(IniPath(), ini);

  // The program sets the clock from the NTP server when it holds
  // CAP_SYS_TIME. Here it must not: the capability is dropped from the
  // bounding set before the program is started, and checked below.
  FProcess = std::make_unique<ChildProcess>(
      std::vector<std::string>{"capsh", "--drop=cap_sys_time", "--", "-c",
                               "cd " + Quote(FWorkingDir) +
                                   " && exec env LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb " +
                                   Quote(FFolder + "/Tolvane")},
      LogFile("program"));
  const std::string pid = std::to_string(FProcess->Pid());
  WaitUntil(
      [&] {
        if (!FProcess->Running()) return true;
        int rc = 1;
        FWindow = Shell("xdotool search --onlyvisible --pid " + pid + " --name '^Tolvane$'", &rc);
        FWindow = FWindow.substr(0, FWindow.find('\n'));
        return rc == 0 && !FWindow.empty();
      },
      60s);
  if (!FProcess->Running() || FWindow.empty())
    throw std::runtime_error("the program's window did not appear; its output:\n" +
                             ReadFile(LogFile("program")));
  if (!LacksSysTime(FProcess->Pid())) {
    FProcess->Stop();
    throw std::runtime_error("the program holds CAP_SYS_TIME; it must never run so here");
  }
  for (const std::string& line : Lines(Shell("xdotool getwindowgeometry --shell " + FWindow))) {
    if (line.rfind("WIDTH=", 0) == 0) FWidth = std::stoi(line.substr(6));
    if (line.rfind("HEIGHT=", 0) == 0) FHeight = std::stoi(line.substr(7));
  }
  Shell("xdotool windowfocus --sync " + FWindow);
  // This first copy also makes the window the clipboard's owner, which
  // WaitIdle relies on.
  FStartReport = CopyReport();
}

Program::~Program() {
  FProcess.reset();
  RemoveTree(FTempDir);
}

void Program::Click(int x, int y) {
  Shell("xdotool windowfocus --sync " + FWindow + " mousemove --window " + FWindow + " " +
        std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// Where the controls are: the window's layout, at 96 pixels per inch.
void Program::ClickStart() { Click(32, 13); }
void Program::ClickConnect() { Click(297 + 30, 13); }
void Program::ClickStatusBar() { Click(50, FHeight - 9); }

void Program::WaitIdle() {
  // The window answers a request for the clipboard's content only from its
  // event loop, that is, once a test run is over. Whether it owns the
  // clipboard or no one does, the answer itself does not matter.
  int rc = 0;
  Shell("xclip -o -selection clipboard -t UTF8_STRING >/dev/null", &rc);
}

std::vector<std::string> Program::CopyReport() {
  WaitIdle();
  // The window handles a request for the clipboard at once but keys only a
  // little later, so a request that came with the keys could still get the
  // old content. So the clipboard first gets a marker from another client,
  // and the copy is there once the marker is gone.
  ++FCopies;
  const std::string marker = "(tolvane e2e: not copied yet " + std::to_string(FCopies) + ")";
  Shell("printf %s " + Quote(marker) + " | xclip -i -selection clipboard >/dev/null");
  Click(FWidth / 2, FHeight / 2);
  Shell("xdotool key ctrl+a ctrl+c");
  std::string text = marker;
  int rc = 1;
  WaitUntil(
      [&] {
        text = Shell("xclip -o -selection clipboard -t UTF8_STRING", &rc);
        return rc == 0 && text != marker;
      },
      60s);
  if (rc != 0 || text == marker) throw std::runtime_error("the report could not be copied");
  WriteFile(OutputDir() + "/" + TestName() + ".report" + std::to_string(FCopies) + ".txt", text);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  lines.push_back(text.substr(start));
  return lines;
}

std::vector<std::string> Program::OtherWindows() {
  int rc = 1;
  std::vector<std::string> others;
  for (const std::string& w :
       Lines(Shell("xdotool search --onlyvisible --pid " + std::to_string(FProcess->Pid()), &rc)))
    if (w != FWindow) others.push_back(w);
  return others;
}

void Program::KeyIn(const std::string& window, const std::string& key) {
  Shell("xdotool windowfocus --sync " + window + " key " + key);
}

std::string Program::CopyFrom(const std::string& window) {
  ++FCopies;
  const std::string marker = "(tolvane e2e: not copied yet " + std::to_string(FCopies) + ")";
  Shell("printf %s " + Quote(marker) + " | xclip -i -selection clipboard >/dev/null");
  KeyIn(window, "ctrl+c");
  std::string text = marker;
  int rc = 1;
  WaitUntil(
      [&] {
        text = Shell("xclip -o -selection clipboard -t UTF8_STRING", &rc);
        return rc == 0 && text != marker;
      },
      60s);
  if (rc != 0 || text == marker) throw std::runtime_error("nothing was copied from " + window);
  return text;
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
  Shell("import -window root -crop " + std::to_string(FWidth) + "x" + std::to_string(FHeight) +
        "+" + std::to_string(x) + "+" + std::to_string(y) + " +repage " + Quote(file));
}
