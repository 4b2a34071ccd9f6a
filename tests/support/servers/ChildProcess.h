// Starts a real server for a test (named, in.tftpd, chronyd, ...) and ends it,
// by its PID only, when the guard goes away. The process is also killed by the
// kernel when the test process dies (PR_SET_PDEATHSIG).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class ChildProcess {
 public:
  // argv[0] is looked up with FindProgram. Output goes to logFile (appended)
  // when given, else to /dev/null.
  ChildProcess(std::vector<std::string> argv, const std::string& logFile = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int Pid() const { return FPid; }
  // True while the process has not exited.
  bool Running();
  // SIGTERM, then SIGKILL after a grace period; waits for it.
  void Stop();

 private:
  int FPid = -1;
};

// The full path of a program from build-servers/ (the unpacked test servers),
// PATH, /usr/sbin or /sbin; empty when none.
std::string FindProgram(const std::string& name);

// Polls until the predicate holds; false when the time runs out.
bool WaitUntil(const std::function<bool()>& ready,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The user a server that drops its root rights should run as: the one that
// runs the tests.
std::string ServerUserName();

// Whether X display :n is taken: its lock file names a living process, or it
// has a socket but no lock. A lock left by an X server that was killed
// outright is no obstacle: the next X server there removes it.
bool XDisplayTaken(int n);

// What the log files of a run are named after: the running test's name
// (TestMain.cpp tells it where GoogleTest runs), else "setup". The
// whole-program kit names its logs so without linking GoogleTest itself.
std::string RunName();
void SetRunName(std::function<std::string()> name);

// text as one word of a POSIX shell's command line, whatever it holds.
std::string Quote(const std::string& text);

// A fresh temporary directory (removed by the caller with RemoveTree).
std::string MakeTempDir(const std::string& prefix = "tolvane");
void RemoveTree(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
