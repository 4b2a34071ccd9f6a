// What the end-to-end tests need to run the built program the way a user does:
// a real X server, real TFTP, NTP and DNS servers on the standard ports of
// their own loopback addresses (all inside the test's own network namespace,
// support/Isolation.h), and the program itself, copied into a folder of its
// own and driven with mouse and keys.
//
// Waiting. The program does all its work on the window's thread and takes no
// input while a test run lasts; input given meanwhile is handled once the run
// has ended, in the order it was given. So the tests never sleep to wait for a
// run: they click Start and at once queue the clicks and keys that copy the
// report. The clipboard holds the report only when the run is over.
#pragma once

#include <netinet/in.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestServers.h"

// Where screenshots, copied reports and the servers' logs are kept.
std::string OutputDir();

// Runs a shell command (under a time limit) and returns what it printed on
// standard output; rc gets its exit code.
std::string Shell(const std::string& command, int* rc = nullptr);

// Xvfb on a display number that nobody uses; DISPLAY is set for this process
// (and so for every xdotool, xclip and program started from it).
class XServer {
 public:
  XServer();
  const std::string& Display() const { return FDisplay; }

 private:
  std::string FDisplay;
  std::unique_ptr<ChildProcess> FProcess;
};

// Where a server of a whole-program test listens: <address>:<port> of the
// test's own network namespace (the standard ports, as the program uses
// them), with its log in the output folder. The servers themselves are the
// launchers of support/TestServers.h.
ServerSite SiteFor(const std::string& server, const std::string& address, int port);

// A UDP socket bound to <address>:<port> that reads nothing and answers
// nothing: a server that is there but silent.
class SilentServer {
 public:
  SilentServer(const std::string& address, int port);
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  // The datagrams that arrived so far (drains the socket).
  int Received();

 private:
  int FSocket = -1;
  int FCount = 0;
};

// The built program in a temporary folder of its own, started from another
// working directory without the right to set the clock.
class Program {
 public:
  // ini: the content of Tolvane.ini beside the program; none when empty.
  explicit Program(const std::string& ini);
  ~Program();

  const std::string& Folder() const { return FFolder; }
  // The report as it stood once the window had come up.
  const std::vector<std::string>& StartReport() const { return FStartReport; }
  std::string IniPath() const { return FFolder + "/Tolvane.ini"; }
  std::string WorkingDir() const { return FWorkingDir; }
  bool Running() { return FProcess->Running(); }

  // The window's size.
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }

  // Mouse and keys, in the window's own coordinates.
  void Click(int x, int y);
  void ClickStart();
  void ClickConnect();
  void ClickStatusBar();
  // Copies the whole report (click into it, Ctrl+A, Ctrl+C) and returns it as
  // lines. If a test run is going on, this returns once the run has ended.
  std::vector<std::string> CopyReport();
  // Returns once the window handles input again (a test run is over).
  void WaitIdle();

  // The program's other visible top-level windows (the error box).
  std::vector<std::string> OtherWindows();
  // Presses a key in the given window.
  void KeyIn(const std::string& window, const std::string& key);

  // Saves a picture of the whole screen into the output folder.
  void Screenshot(const std::string& name);

 private:
  std::string FTempDir;
  std::string FFolder;
  std::string FWorkingDir;
  std::string FWindow;
  int FWidth = 0;
  int FHeight = 0;
  int FCopies = 0;
  std::vector<std::string> FStartReport;
  std::unique_ptr<ChildProcess> FProcess;
};

// The process's capability sets from /proc: true when CAP_SYS_TIME is in none
// of the effective, permitted, inheritable, bounding and ambient sets.
bool LacksSysTime(int pid);
