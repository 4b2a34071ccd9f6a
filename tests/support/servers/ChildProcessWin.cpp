// The test servers under Wine. They are Linux programs (named, chronyd,
// in.tftpd), which a Windows program can neither start nor watch, so
// scripts/wine-run starts a small broker on loopback beside each test exe
// (scripts/test-broker, its port in TOLVANE_TEST_BROKER) that starts,
// watches and stops them for it, by PID, and ends whatever is left when the
// test exe ends. It serves only the holder of its secret
// (TOLVANE_TEST_BROKER_TOKEN, which wine-run puts into the environment of
// both), and starts only the test servers, each without CAP_SYS_TIME.
//
// Paths: the servers read and write Unix paths, and the test writes their
// files. Wine maps the Unix root to drive Z:, which is the current drive of a
// test started from the build folder, so a path such as /tmp/tolvane-x/y
// means the same file on both sides. MakeTempDir hands out such paths.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "support/servers/ChildProcess.h"

namespace {

struct WinsockUser {
  WinsockUser() {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockUser() { WSACleanup(); }
};

void Startup() { static WinsockUser user; }

// One request, one line of answer.
std::string AskBroker(const std::string& request) {
  Startup();
  const char* port = std::getenv("TOLVANE_TEST_BROKER");
  const char* token = std::getenv("TOLVANE_TEST_BROKER_TOKEN");
  if (port == nullptr || token == nullptr)
    throw std::runtime_error("no test broker: run the Windows tests through scripts/wine-run");
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(std::atoi(port)));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s == INVALID_SOCKET || ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (s != INVALID_SOCKET) ::closesocket(s);
    throw std::runtime_error("the test broker does not answer on port " + std::string(port));
  }
  const std::string line = std::string(token) + "\t" + request + "\n";
  ::send(s, line.data(), static_cast<int>(line.size()), 0);
  std::string answer;
  char buffer[512];
  for (;;) {
    const int n = ::recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
    if (answer.find('\n') != std::string::npos) break;
  }
  ::closesocket(s);
  const std::size_t end = answer.find('\n');
  if (end == std::string::npos) throw std::runtime_error("the test broker broke off: " + request);
  answer.resize(end);
  if (answer.rfind("error ", 0) == 0) throw std::runtime_error("test broker: " + answer.substr(6));
  return answer;
}

// A launcher's "capsh --drop=cap_sys_time -- -c 'exec "$0" ...'" in front of
// a server: the broker runs every server so itself, and runs no capsh of a
// client's.
const std::vector<std::string> DropSysTime = {"capsh", "--drop=cap_sys_time", "--", "-c",
                                              "exec \"$0\" \"$@\""};

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::string& logFile) {
  if (argv.size() > DropSysTime.size() &&
      std::equal(DropSysTime.begin(), DropSysTime.end(), argv.begin()))
    argv.erase(argv.begin(), argv.begin() + static_cast<std::ptrdiff_t>(DropSysTime.size()));
  // Fields are tab-separated; no argument of ours holds a tab.
  std::string request = "start\t" + logFile;
  for (const std::string& a : argv) request += "\t" + a;
  FPid = std::stoi(AskBroker(request));
}

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Running() {
  if (FPid <= 0) return false;
  if (AskBroker("alive\t" + std::to_string(FPid)) == "1") return true;
  FPid = -1;
  return false;
}

void ChildProcess::Stop() {
  if (FPid <= 0) return;
  AskBroker("stop\t" + std::to_string(FPid));
  FPid = -1;
}

std::string FindProgram(const std::string& name) {
  // The launchers' capsh is the broker's own (see DropSysTime).
  if (name == "capsh") return name;
  return AskBroker("find\t" + name);
}

std::string ServerUserName() { return AskBroker("user"); }

std::string MakeTempDir(const std::string& prefix) {
  static std::mt19937 random{std::random_device{}()};
  const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = "/tmp/" + prefix + "-";
    for (int i = 0; i < 6; ++i) path += letters[random() % (sizeof letters - 1)];
    if (::CreateDirectoryA(path.c_str(), nullptr)) return path;
  }
  throw std::runtime_error("cannot make a temporary folder for " + prefix);
}
