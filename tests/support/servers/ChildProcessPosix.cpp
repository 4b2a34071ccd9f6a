// The test servers on Linux: children of the test, each in a process group
// of its own, ended by PID.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/servers/ChildProcess.h"

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::string& logFile) {
  const std::string program = FindProgram(argv.at(0));
  if (program.empty()) throw std::runtime_error("program not found: " + argv[0]);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  FPid = ::fork();
  if (FPid < 0) throw std::runtime_error("fork failed");
  if (FPid == 0) {
    // Dies with the test process, however that ends (a crash, SIGKILL): no
    // server outlives the test that started it. Kept across exec, and lost
    // only by a program that changes its user or group, which is why every
    // launcher keeps the servers on the test's own user.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
    const int out = logFile.empty() ? ::open("/dev/null", O_WRONLY)
                                    : ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (in >= 0) ::dup2(in, 0);
    ::setpgid(0, 0);
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Running() {
  if (FPid <= 0) return false;
  int status = 0;
  const pid_t rc = ::waitpid(FPid, &status, WNOHANG);
  if (rc == FPid) {
    FPid = -1;
    return false;
  }
  return true;
}

void ChildProcess::Stop() {
  if (!Running()) return;
  ::kill(FPid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (!Running()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(FPid, SIGKILL);
  ::waitpid(FPid, nullptr, 0);
  FPid = -1;
}

std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
  // The test servers come unpacked into the source tree's build-servers/
  // (scripts/setup), never installed as system services: first their folders
  // (tests/support/servers/test-servers, which scripts/test-broker reads too).
  std::string path = TOLVANE_SERVER_FOLDERS ":";
  path += std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string ServerUserName() {
  const passwd* user = ::getpwuid(::geteuid());
  return user != nullptr ? user->pw_name : "nobody";
}

bool XDisplayTaken(int n) {
  const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
  if (!std::filesystem::exists(lock))
    return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n));
  long pid = 0;
  std::ifstream(lock) >> pid;
  if (pid <= 0) return true;  // being written, or not an X server's
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string MakeTempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}
