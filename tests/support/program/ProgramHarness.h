// What the end-to-end tests need to run the built program the way a user does:
// a real X server, real TFTP, NTP and DNS servers on the standard ports of
// their own loopback addresses (all inside the test's own network namespace,
// support/servers/Isolation.h), and the program itself, copied into a folder of its
// own and driven with mouse and keys.
//
// Waiting. A test run goes on a worker thread of the program's, and its window
// takes input meanwhile: Start reads Stop, and its title names the check that
// goes ("Tolvane - Checking NTP 127.0.0.12 (2 of 3)"), "Tolvane" again once
// the run has ended. So a test that wants a run's whole report makes sure the
// window has taken its clicks (each program in its own way, below), then
// waits for the title to be "Tolvane" and copies the report.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/program/XClient.h"
#include "support/servers/ChildProcess.h"
#include "support/servers/TestServers.h"

// Where screenshots, copied reports and the servers' logs are kept: a folder
// named after the running program below the build's output/.
std::string OutputDir();

// Runs a shell command (under a time limit) and returns what it printed on
// standard output; rc gets its exit code.
std::string Shell(const std::string& command, int* rc = nullptr);
// The output folder's log file for what, named after the running test
// (RunName).
std::string LogFile(const std::string& what);
// text's lines, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// Xvfb on a display number that nobody uses; DISPLAY is set for this process
// (and so for every xdotool, xclip and program started from it). Its screen
// is width x height x depth, by default big enough for the whole window at
// its place (198,134, 440x640) and for the error box beside it.
class XServer {
 public:
  explicit XServer(const std::string& screen = "1280x1024x24");
  const std::string& Display() const { return FDisplay; }

 private:
  std::string FDisplay;
  std::unique_ptr<ChildProcess> FProcess;
};

// Where a server of a whole-program test listens: <address>:<port> of the
// test's own network namespace (the standard ports, as the program uses
// them), with its log in the output folder. The servers themselves are the
// launchers of support/servers/TestServers.h.
ServerSite SiteFor(const std::string& server, const std::string& address, int port);

// Puts this test process into a mount namespace of its own (once), which
// every process it starts from then on inherits; its mounts stay as they
// were, and no longer reach the rest of the machine.
void EnterOwnMountNamespace();

// While the guard lives, the system's host lookup of this process and of
// every program it starts (the Linux program's C library, Wine's too) asks
// the name server at nameserver alone: a resolv.conf of the test's naming it
// is bind-mounted over /etc/resolv.conf in the test's own mount namespace
// (EnterOwnMountNamespace). The machine's file is never written, and no
// query can leave the test's network namespace anyway.
class ResolverFile {
 public:
  explicit ResolverFile(const std::string& nameserver);
  ~ResolverFile();
  ResolverFile(const ResolverFile&) = delete;
  ResolverFile& operator=(const ResolverFile&) = delete;

 private:
  std::string FDir;
};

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

// A program under test, the way a user meets it: copied into a temporary
// folder of its own beside its Tolvane.ini, started from another working
// directory, its window driven with mouse and keys and its report read
// through the clipboard. Program (the Linux program) and WineProgram
// (Tolvane.exe under Wine) differ only in how they start it and how they
// wait for it.
class DrivenProgram {
 public:
  virtual ~DrivenProgram();
  DrivenProgram(const DrivenProgram&) = delete;
  DrivenProgram& operator=(const DrivenProgram&) = delete;

  const std::string& Folder() const { return FFolder; }
  std::string IniPath() const { return FFolder + "/Tolvane.ini"; }
  const std::string& WorkingDir() const { return FWorkingDir; }
  // The report as it stood once the window had come up.
  const std::vector<std::string>& StartReport() const { return FStartReport; }
  bool Running() { return FProcess->Running(); }

  // The window's size.
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }

  // Mouse and keys, in the window's own coordinates.
  void Click(int x, int y);
  void ClickStart();
  // During a run Start reads Stop, in the same place.
  void ClickStop() { ClickStart(); }
  void ClickConnect();
  void ClickStatusBar();
  // Presses a key in the given window.
  void KeyIn(const std::string& window, const std::string& key);
  // Copies the whole report (click into it, Ctrl+A, Ctrl+C) and returns it as
  // lines. If a test run is going on, this returns once the run has ended.
  std::vector<std::string> CopyReport();
  // Returns once the window has taken the input given so far and no run goes
  // (the title is "Tolvane"); false when a run still goes after limit.
  bool WaitForRunEnd(std::chrono::seconds limit = std::chrono::seconds(120));
  // Returns once the window's title is title; false when it is not after
  // limit.
  bool WaitForTitle(const std::string& title, std::chrono::milliseconds limit);
  // The window's title, as a window manager shows it.
  std::string Title() { return X().Title(WindowId(FWindow)); }
  // What a window manager asks of a window (XClient.h): a ping, and how
  // long its answer took; a close; a new size. A pixel of the window's
  // inside as the screen shows it (0xRRGGBB).
  std::optional<std::chrono::microseconds> Ping(std::chrono::milliseconds limit) {
    return X().Ping(WindowId(FWindow), limit);
  }
  void Close() { X().Close(WindowId(FWindow)); }
  void Resize(int width, int height);
  std::uint32_t Pixel(int x, int y) { return X().Pixel(WindowId(FWindow), x, y); }
  // Presses Ctrl+C in the given window and returns what reached the
  // clipboard, its line ends as X gives them.
  std::string CopyFrom(const std::string& window) { return CopyWith("ctrl+c", window); }
  // The program's other visible top-level windows (the error box).
  virtual std::vector<std::string> OtherWindows() = 0;
  // Saves a picture into the output folder.
  virtual void Screenshot(const std::string& name) = 0;

 protected:
  // Makes <temp>/<folder> with a copy of program named exe and, unless ini
  // is empty, Tolvane.ini beside it; the working directory is
  // <temp>/elsewhere.
  DrivenProgram(const std::string& folder, const std::string& program, const std::string& exe,
                const std::string& ini);
  // Starts the program, command before its path, from the working
  // directory, and waits up to limit for its window (titled Tolvane; byPid:
  // among the started process's windows); then reads the window's size.
  void Start(const std::string& command, bool byPid, std::chrono::seconds limit);
  // Puts a marker on the clipboard, presses keys in window and returns the
  // clipboard's text once it is no longer the marker (kept in the output
  // folder).
  std::string CopyWith(const std::string& keys, const std::string& window);
  // Returns once the window has taken the input given so far.
  virtual void TakeInput() = 0;
  XClient& X();
  // The copied report's lines (LF or CR LF).
  static std::vector<std::string> ReportLines(std::string text);
  int Pid() const { return FProcess->Pid(); }
  // Ends the program.
  void Stop() { FProcess->Stop(); }

  std::string FWindow;
  std::vector<std::string> FStartReport;

 private:
  std::string FTempDir;
  std::string FFolder;
  std::string FWorkingDir;
  std::string FExe;
  int FWidth = 0;
  int FHeight = 0;
  int FCopies = 0;
  std::unique_ptr<ChildProcess> FProcess;
  std::unique_ptr<XClient> FX;
};

// The built Linux program, started without the right to set the clock.
class Program : public DrivenProgram {
 public:
  // ini: the content of Tolvane.ini beside the program; none when empty.
  explicit Program(const std::string& ini);

  std::vector<std::string> OtherWindows() override;
  // A picture of the window.
  void Screenshot(const std::string& name) override;
  // Returns once the window has handled the input given so far: the X
  // server's events reach its event loop in order.
  void WaitIdle();

 protected:
  void TakeInput() override { WaitIdle(); }
};

// The process's capability sets from /proc: true when CAP_SYS_TIME is in none
// of the effective, permitted, inheritable, bounding and ambient sets.
bool LacksSysTime(int pid);

// The process's environment from /proc: true when its system bus is the one
// that cannot exist (kNoSystemBus), so that it cannot ask systemd-timedated
// to set the clock either.
bool NamesNoSystemBus(int pid);
