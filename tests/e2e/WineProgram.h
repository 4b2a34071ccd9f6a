// The Windows program, Tolvane.exe, run whole under Wine the way the Linux
// program's tests run theirs (support/program/ProgramHarness.h): in a folder of its
// own with its own Tolvane.ini, started from another working directory in a
// real X server, driven with xdotool and read through the clipboard, against
// the same real servers.
//
// Wine and the clock. A Windows program's SetLocalTime reaches this machine's
// clock under Wine (it ends in settimeofday), and the tests run as root. So
// every Wine process -- wineboot, the program, and the wineserver and the
// services the first of them starts -- runs under capsh
// --drop=cap_sys_time, and before a test may press Start it checks every
// process of its Wine prefix in /proc. capsh drops the capability from the
// bounding set only; the permitted and effective sets are cut to it when the
// next program is executed, so it is the Wine processes themselves that are
// looked at, after their exec.
//
// Waiting. Under Wine the clipboard is served by a thread of Wine's own, not
// by the program's message loop, so a request for it says nothing of what the
// window has taken. The keys that copy the report do: they are queued with
// the window's other input, after a click on Start, so once their copy has
// come the window has taken the click, and its title tells whether a run
// goes (ProgramHarness.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/program/ProgramHarness.h"

// Wine's prefix, in the build folder (never in the user's home), made once
// with wineboot. The guard ends the prefix's wineserver, and with it every
// Wine process of the prefix, when it goes.
class WinePrefix {
 public:
  WinePrefix();
  ~WinePrefix();
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  const std::string& Path() const { return FPath; }
  // A shell command that runs the Wine command line `command` in this prefix
  // without CAP_SYS_TIME: capsh, the prefix's environment, then the command.
  std::string Command(const std::string& command) const;
  // The PIDs of every process of this prefix (those whose environment names
  // it), with their names.
  std::vector<std::pair<int, std::string>> Processes() const;
  // Fails (throws) unless every process of the prefix lacks CAP_SYS_TIME in
  // every capability set and the wineserver is among them.
  void CheckNoneCanSetTheClock() const;
  // The Linux path of the Windows user's roaming application data folder
  // (%APPDATA%) in this prefix.
  std::string RoamingAppData() const;

 private:
  std::string FPath;
};

// A child program's output as a failure message may show it. ctest counts a
// test whose output holds GoogleTest's skip marker, "[  SKIPPED ]", anywhere
// as skipped, whatever its exit status (gtest_discover_tests sets that, and a
// property can add to it but never take it back); a child test program names
// its own skips with it, so a failure that showed them read as a skip and the
// run stayed green. Here the marker reads "[  skipped ]".
std::string ChildOutput(std::string output);

// A folder that nobody can write while the guard lives, root included (as
// Program Files for a user): it is mounted read-only over itself in the
// test's own mount namespace (EnterOwnMountNamespace). The processes of
// that namespace see it -- the wineserver, which creates the Wine programs'
// files, only if it was started after the namespace was entered. The
// guard's end takes the mount away.
class ReadOnlyMount {
 public:
  explicit ReadOnlyMount(const std::string& folder);
  ~ReadOnlyMount();
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

 private:
  std::string FFolder;
};

// Tolvane.exe copied into a temporary folder of its own and started under
// Wine from another working directory. Its window's size is that of its
// inside: Wine leaves the frame to a window manager, and there is none here.
class WineProgram : public DrivenProgram {
 public:
  // ini: the content of Tolvane.ini beside the program; none when empty.
  // readOnlyFolder: the program's folder cannot be written (ReadOnlyMount).
  WineProgram(const WinePrefix& prefix, const std::string& ini, bool readOnlyFolder = false);

  // Presses keys in the window, then Ctrl+A, Ctrl+C, without a click: the
  // report as copied from whichever control the keys left the focus in.
  std::vector<std::string> CopyReportAfterKeys(const std::string& keys);
  // Presses keys in the window.
  void Keys(const std::string& keys) { KeyIn(FWindow, keys); }
  std::vector<std::string> OtherWindows() override;
  // A picture of the whole screen.
  void Screenshot(const std::string& name) override;

 protected:
  // A copy of the report, whose keys come after the input given so far.
  void TakeInput() override;

 private:
  std::unique_ptr<ReadOnlyMount> FReadOnly;
};
