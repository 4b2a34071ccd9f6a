// The Windows program, Tolvane.exe of the cross build, as a user meets it,
// under Wine: copied into a folder of its own (whose name holds letters
// outside ASCII) with its own Tolvane.ini, started from another working
// directory in a real X server, every Wine process without the right to set
// the clock (WineProgram.h), driven with mouse and keys, and pointed at real
// servers on the standard ports of their own loopback addresses. The report is
// read the way a user takes it into a support e-mail: Ctrl+A, Ctrl+C.
//
// The tests share those ports with the Linux program's and run one after
// another (see CMakeLists.txt).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e/WineProgram.h"
#include "support/form/ExpectedHelp.h"
#include "support/program/ProgramExpected.h"
#include "support/program/ProgramHarness.h"
#include "support/program/ProgramScenarios.h"
#include "support/servers/ChildProcess.h"

namespace {

using namespace e2e;

// DateTimeText under the Czech locale Wine runs in here: the short date
// "d. M. yyyy", and the long time "H:mm:ss" unless it is exactly midnight.
const std::string kStamp = R"(\d{1,2}\. \d{1,2}\. \d{4}( \d{1,2}:\d\d:\d\d)?)";
const std::string kZeroDate = R"(30\. 12\. 1899)";

class WineWholeProgram : public ProgramTest {
 protected:
  WinePrefix Prefix;  // gone first: its wineserver ends every Wine process
};

// The INI the first start writes: both profiles, with the default servers.
const std::vector<Expect> kDefaultIni = {Is("[centrex]"),
                                         Like("tftp=.+"),
                                         Is("tftpfile=test/ngn/zk/test_centrex.txt"),
                                         Like("ntp=.+"),
                                         Like("dns=.+"),
                                         Is("[connect]"),
                                         Like("tftp=.+"),
                                         Is("tftpfile=tst/test_file_connect.txt"),
                                         Like("ntp=.+"),
                                         Like("dns=.+")};

TEST_F(WineWholeProgram, FirstStartWritesTheIniBesideTheExeAndShowsTheHelp) {
  WineProgram program(Prefix, "");
  EXPECT_EQ(program.StartReport(), kHelp);

  // Beside the program, in the folder whose name is not ASCII, not in the
  // working directory it was started from; the same file as on Linux.
  ASSERT_TRUE(std::filesystem::exists(program.IniPath()));
  EXPECT_TRUE(std::filesystem::is_empty(program.WorkingDir()));
  const std::vector<std::string> lines = IniLines(program.IniPath());
  EXPECT_TRUE(ReportIs(lines, kDefaultIni)) << Show(lines);

  // The help again, after a click on the status bar; Start is never pressed
  // on the default servers.
  program.ClickStatusBar();
  EXPECT_EQ(program.CopyReport(), kHelp);
  program.Screenshot("wine-first-start-help");
  EXPECT_TRUE(program.Running());
}

// Installed where the user cannot write, as in Program Files: the first start
// writes the INI into the user's %APPDATA%\Tolvane, and nothing beside the
// program.
TEST_F(WineWholeProgram, AFolderThatCannotBeWrittenKeepsTheIniInAppData) {
  const std::filesystem::path folder = std::filesystem::path(Prefix.RoamingAppData()) / "Tolvane";
  std::filesystem::remove_all(folder);  // from an earlier run in this prefix
  {
    WineProgram program(Prefix, "", true);
    EXPECT_EQ(program.StartReport(), kHelp);
    EXPECT_FALSE(std::filesystem::exists(program.IniPath()));
    ASSERT_TRUE(std::filesystem::exists(folder / "Tolvane.ini"));
    const std::vector<std::string> lines = IniLines((folder / "Tolvane.ini").string());
    EXPECT_TRUE(ReportIs(lines, kDefaultIni)) << Show(lines);
  }
  // A file beside the program wins, though the folder cannot be written: the
  // portable copy keeps its own.
  {
    const std::string ini = Crlf({"[centrex]", "ntp=bad host"});
    WineProgram program(Prefix, ini, true);
    program.ClickStart();
    std::vector<std::string> boxes;
    ASSERT_TRUE(WaitUntil([&] { return !(boxes = program.OtherWindows()).empty(); },
                          std::chrono::seconds(60)));
    program.KeyIn(boxes.front(), "Return");
    ASSERT_TRUE(
        WaitUntil([&] { return program.OtherWindows().empty(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(ReportIs(program.CopyReport(),
                         {Like(kStamp), Is("Checking date and time on NTP bad host ... Error")}));
  }
  std::filesystem::remove_all(folder);
}

TEST_F(WineWholeProgram, CentrexRunAgainstRealServersReportsEveryCheck) {
  const CentrexServers servers;
  const std::string& ini = servers.Ini;
  WineProgram program(Prefix, ini);

  program.ClickStart();
  EXPECT_TRUE(ReportIs(program.CopyReport(), servers.Report(kStamp, kZeroDate)));
  program.Screenshot("wine-centrex-report");

  // The help replaces the report; the file was only read.
  program.ClickStatusBar();
  EXPECT_EQ(program.CopyReport(), kHelp);
  EXPECT_EQ(ReadFile(program.IniPath()), ini);
  EXPECT_TRUE(program.Running());
}

// Wine's Winsock over IPv6: servers named as IPv6 literals, bare and in
// brackets, and by a name that has only an IPv6 address (Wine asks the
// system's lookup, in the program's own process) give the same report as
// the same servers over IPv4, the server texts aside.
TEST_F(WineWholeProgram, IPv6ServersGiveTheSameReportAsIPv4Ones) {
  const LookupNames names;
  WineProgram program(Prefix, Crlf({"[centrex]"}));
  EachFamilyGivesTheSameReport(program, 3, kStamp, kZeroDate);
  program.Screenshot("wine-ipv6-report");
  EXPECT_TRUE(program.Running());
}

TEST_F(WineWholeProgram, UnresolvableNtpHostEndsTheRunInTheErrorBox) {
  // A host text with a blank fails at once, without asking any name server.
  // The dns key after it is never reached.
  const std::string ini = Crlf({"[centrex]", "ntp=bad host", "dns=127.0.0.18"});
  WineProgram program(Prefix, ini);
  UnresolvableNtpHostEndsTheRunInTheErrorBox(program, kStamp, "wine-error-box");
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// A run against silent servers, the window live throughout: it answers the
// window manager's ping at once during each kind's wait and names the check
// in its title; Stop ends the run at once, the report saying so, and nothing
// else is done after it; closing the window during a run stops the run, and
// the program ends.
TEST_F(WineWholeProgram, DuringARunTheWindowAnswersAndStopOrCloseEndIt) {
  SilentServer tftp("127.0.0.17", 69);
  SilentServer ntp("127.0.0.17", 123);
  SilentServer dns("127.0.0.17", 53);
  const std::string ini =
      Crlf({"[centrex]", "tftp=127.0.0.17", "tftpfile=test/ngn/zk/test_centrex.txt",
            "ntp=127.0.0.17", "dns=127.0.0.17;127.0.0.17"});
  WineProgram program(Prefix, ini);

  program.ClickStart();
  for (const char* check :
       {"TFTP 127.0.0.17 (1 of 4)", "NTP 127.0.0.17 (2 of 4)", "DNS 127.0.0.17 (3 of 4)"}) {
    SCOPED_TRACE(check);
    ASSERT_TRUE(
        program.WaitForTitle(std::string("Tolvane - Checking ") + check, std::chrono::seconds(5)))
        << program.Title();
    const auto answer = program.Ping(std::chrono::milliseconds(2000));
    ASSERT_TRUE(answer.has_value()) << "no answer to the ping within 2 s";
    EXPECT_LT(answer->count(), 100000) << "µs for the answer to the ping";
  }
  program.Screenshot("wine-during-a-run");
  program.ClickStop();
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(program.WaitForTitle("Tolvane", std::chrono::seconds(5)));
  EXPECT_LT(MillisecondsSince(stopped), 100.0) << "the DNS wait had 4 s left";
  const std::vector<Expect> report = StoppedInTheDnsWait(kStamp, "127.0.0.17");
  EXPECT_TRUE(ReportIs(program.CopyReport(), report));
  // No second run of the click that stopped it.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(dns.Received(), 1);
  EXPECT_EQ(program.Title(), "Tolvane");

  // Closed in the TFTP wait: the NTP check never starts, and the program
  // ends, once Wine has taken the window off a screen without a window
  // manager (it waits 2 s for one).
  const int ntpRequests = ntp.Received();
  program.ClickStart();
  ASSERT_TRUE(
      program.WaitForTitle("Tolvane - Checking TFTP 127.0.0.17 (1 of 4)", std::chrono::seconds(5)));
  program.Close();
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return !program.Running(); }, std::chrono::seconds(10)));
  EXPECT_LT(MillisecondsSince(closed), 3000.0) << "the run would have gone on for 10 s";
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(ntp.Received(), ntpRequests) << "the run went on after the window was closed";
}

// Every control without the mouse: Tab and Shift+Tab go round Start, the
// radio group and the report, the arrow keys move within the group, Enter
// and Space press Start, F1 shows the help. Each profile's run ends at its
// own NTP host in the error box, so the report tells which profile ran.
TEST_F(WineWholeProgram, TheKeyboardReachesEveryControl) {
  const std::string ini = Crlf({"[centrex]", "ntp=bad host", "dns=127.0.0.18", "[connect]",
                                "ntp=bad other", "dns=127.0.0.18"});
  WineProgram program(Prefix, ini);
  const auto runEndsInTheErrorBox = [&](const std::string& host) {
    std::vector<std::string> boxes;
    ASSERT_TRUE(WaitUntil([&] { return !(boxes = program.OtherWindows()).empty(); },
                          std::chrono::seconds(60)))
        << "no run, or no error box, for " << host;
    program.KeyIn(boxes.front(), "Return");
    ASSERT_TRUE(
        WaitUntil([&] { return program.OtherWindows().empty(); }, std::chrono::seconds(30)));
    // The click into the report leaves the focus there.
    EXPECT_TRUE(ReportIs(program.CopyReport(), {Like(kStamp), Is("Checking date and time on NTP " +
                                                                 host + " ... Error")}));
  };

  // The start-up copy clicked into the report. From there Tab goes round to
  // Start, then into the group at its checked button; Down checks connect,
  // Shift+Tab goes back to Start and Enter presses it.
  program.Keys("Tab Tab Down shift+Tab Return");
  runEndsInTheErrorBox("bad other");
  program.Screenshot("wine-keyboard-connect");

  // Backwards from the report into the group, at connect now; Up checks
  // centrex, and Space presses Start.
  program.Keys("shift+Tab Up shift+Tab space");
  runEndsInTheErrorBox("bad host");

  // Enter in the group presses Start too.
  program.Keys("shift+Tab Return");
  runEndsInTheErrorBox("bad host");

  // Three stops make the round: from the report back to the report, whose
  // text Ctrl+A and Ctrl+C then copy.
  EXPECT_TRUE(ReportIs(program.CopyReportAfterKeys("Tab Tab Tab"),
                       {Like(kStamp), Is("Checking date and time on NTP bad host ... Error")}));
  // F1 there brings the help back, as a click on the status bar does.
  EXPECT_EQ(program.CopyReportAfterKeys("F1"), kHelp);
  // Escape there (the dialog manager's RichEdit would close the window).
  program.Keys("Escape");
  EXPECT_FALSE(WaitUntil([&] { return !program.Running(); }, std::chrono::seconds(3)))
      << "Escape in the report closed the program";
}

// A Linux path as Wine's drive Z: names it.
std::string OnDriveZ(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

// The File table's rows of the MSI, by file name: each row's fields, as
// msiinfo exports them (File, Component_, FileName, FileSize, Version,
// Language, Attributes, Sequence).
std::map<std::string, std::vector<std::string>> MsiFiles(const std::string& msi) {
  std::map<std::string, std::vector<std::string>> files;
  const std::vector<std::string> lines = Lines(Shell("msiinfo export " + Quote(msi) + " File"));
  // Three lines of the table's names, types and keys first.
  for (std::size_t i = 3; i < lines.size(); ++i) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = lines[i].find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(lines[i].substr(start, tab - start));
    fields.push_back(lines[i].substr(start));
    if (fields.size() >= 6) files[fields[2]] = fields;
  }
  return files;
}

// The installer, as an IT department deploys it: msiexec /i, quietly, for the
// whole machine, both programs with their versions (which Windows Installer
// compares when it replaces a file); the window started from the Start
// menu's shortcut with Program Files writable, as an elevated administrator
// has it (Wine runs as root here), and still writing its INI into %APPDATA%,
// not beside itself, as tolvane-check looks for it there; then msiexec /x,
// which leaves none of what it installed behind, the folder included.
TEST_F(WineWholeProgram, TheMsiInstallsAndRemovesCleanly) {
  namespace fs = std::filesystem;
  const fs::path drive = Prefix.Path() + "/drive_c";
  const fs::path installed = drive / "Program Files" / "Tolvane";
  // The Start menu of all users, where Windows puts a per-machine install's
  // shortcut; Wine's installer puts it into the installing user's.
  const fs::path roaming = Prefix.RoamingAppData();
  const fs::path programs = fs::path("Microsoft") / "Windows" / "Start Menu" / "Programs";
  const std::vector<fs::path> shortcuts = {drive / "ProgramData" / programs / "Tolvane.lnk",
                                           roaming / programs / "Tolvane.lnk"};
  const fs::path appData = roaming / "Tolvane";
  fs::remove_all(appData);  // from an earlier run in this prefix
  const std::string msi = Quote(OnDriveZ(TOLVANE_WINE_MSI));
  const std::string registryKey = "'HKCU\\Software\\Tolvane'";

  // Each program a versioned file, with the version its resources carry
  // (the window's own test reads them) and their language.
  const auto files = MsiFiles(TOLVANE_WINE_MSI);
  EXPECT_EQ(files.size(), 2u);
  for (const char* name : {"Tolvane.exe", "tolvane-check.exe"}) {
    ASSERT_EQ(files.count(name), 1u) << name << " is not in the MSI";
    EXPECT_EQ(files.at(name)[4], TOLVANE_VERSION ".0") << name;
    EXPECT_EQ(files.at(name)[5], "1033") << name;
  }

  // A copy that a failed earlier run left installed goes first, and what it
  // left in the folder.
  int rc = 1;
  Shell(Prefix.Command("wine msiexec /x " + msi + " /qn") + " >>" + Quote(LogFile("msiexec")), &rc);
  fs::remove_all(installed);
  Shell(Prefix.Command("wine msiexec /i " + msi + " /qn") + " >>" + Quote(LogFile("msiexec")), &rc);
  ASSERT_EQ(rc, 0) << ChildOutput(ReadFile(LogFile("msiexec")));
  EXPECT_TRUE(fs::is_regular_file(installed / "Tolvane.exe"));
  EXPECT_TRUE(fs::is_regular_file(installed / "tolvane-check.exe"));
  fs::path shortcut;
  for (const fs::path& candidate : shortcuts)
    if (fs::is_regular_file(candidate)) shortcut = candidate;
  ASSERT_FALSE(shortcut.empty()) << "no shortcut in the Start menu";

  // tolvane-check beside the window looks for the window's INI in %APPDATA%,
  // though it could write its own folder; none is there yet, so it stops
  // before any check.
  // (Its message on standard error, which Shell keeps in its log.)
  const std::string missing = Shell(
      "sh -c " +
          Quote(Prefix.Command("wine 'C:\\Program Files\\Tolvane\\tolvane-check.exe' centrex") +
                " 2>&1"),
      &rc);
  EXPECT_EQ(rc, 3) << missing;
  EXPECT_NE(missing.find("no such INI: "), std::string::npos) << missing;
  EXPECT_NE(missing.find("\\AppData\\Roaming\\Tolvane\\Tolvane.ini"), std::string::npos) << missing;
  {
    // What a click on the shortcut does: Windows starts its target.
    ChildProcess started(
        {"sh", "-c", "exec " + Prefix.Command("wine start /unix " + Quote(shortcut.string()))},
        LogFile("shortcut"));
    std::string window;
    ASSERT_TRUE(WaitUntil(
        [&] {
          int found = 1;
          window = Shell("xdotool search --onlyvisible --name '^Tolvane$'", &found);
          return found == 0 && !window.empty();
        },
        std::chrono::seconds(120)))
        << "the installed program's window did not appear";
    Prefix.CheckNoneCanSetTheClock();
    // The process behind it is the installed exe.
    int program = 0;
    for (const auto& [pid, name] : Prefix.Processes()) {
      std::string command = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
      std::replace(command.begin(), command.end(), '\0', ' ');
      if (command.find("Program Files\\Tolvane\\Tolvane.exe") != std::string::npos) program = pid;
    }
    ASSERT_NE(program, 0) << "no process of the installed Tolvane.exe";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(appData / "Tolvane.ini"); }));
    const std::vector<std::string> lines = IniLines((appData / "Tolvane.ini").string());
    EXPECT_TRUE(ReportIs(lines, kDefaultIni)) << Show(lines);
    EXPECT_FALSE(fs::exists(installed / "Tolvane.ini"));
    // Closed as a user closes it.
    Shell("xdotool windowfocus --sync " + window.substr(0, window.find('\n')) + " key alt+F4");
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists("/proc/" + std::to_string(program)); },
                          std::chrono::seconds(30)));
  }

  Shell(Prefix.Command("wine msiexec /x " + msi + " /qn") + " >>" + Quote(LogFile("msiexec")), &rc);
  EXPECT_EQ(rc, 0) << ChildOutput(ReadFile(LogFile("msiexec")));
  EXPECT_FALSE(fs::exists(installed)) << "left behind in Program Files";
  for (const fs::path& candidate : shortcuts)
    EXPECT_FALSE(fs::exists(candidate)) << "left behind in the Start menu";
  Shell(Prefix.Command("wine reg query " + registryKey), &rc);
  EXPECT_NE(rc, 0) << "left behind in the registry";
  // The user's INI is the user's, and stays.
  EXPECT_TRUE(fs::exists(appData / "Tolvane.ini"));
  fs::remove_all(appData);
}

// The Windows window's own tests (tests/gui/win: its layout, its controls'
// events, the error box) need a display under Wine, which this harness has.
using WineWindow = WineWholeProgram;

TEST_F(WineWindow, PassesItsOwnTests) {
  // The programs' exes, for the test of their resources.
  const std::string exe = OnDriveZ(TOLVANE_WINE_PROGRAM);
  const std::string check = OnDriveZ(TOLVANE_WINE_CHECK_PROGRAM);
  int rc = 1;
  const std::string output = Shell(Prefix.Command("env TOLVANE_TEST_PROGRAM=" + Quote(exe) +
                                                  " TOLVANE_TEST_CHECK_PROGRAM=" + Quote(check) +
                                                  " wine '" TOLVANE_WINE_WINDOW_TEST "'"),
                                   &rc);
  EXPECT_EQ(rc, 0) << ChildOutput(output);
}

// The same at 144 and 192 DPI (150 and 200 % scaling): Wine's LogPixels in
// this prefix's registry for the run, and the test told which DPI to expect.
// At both the window is taller than this harness's display has room for.
void PassesItsOwnTestsAt(const WinePrefix& prefix, int dpi) {
  const std::string key = "'HKCU\\Control Panel\\Desktop' /v LogPixels";
  int rc = 1;
  Shell(prefix.Command("wine reg add " + key + " /t REG_DWORD /d " + std::to_string(dpi) + " /f"),
        &rc);
  ASSERT_EQ(rc, 0);
  const std::string output = Shell(prefix.Command("env TOLVANE_TEST_DPI=" + std::to_string(dpi) +
                                                  " wine '" TOLVANE_WINE_WINDOW_TEST "'"),
                                   &rc);
  int restored = 1;
  Shell(prefix.Command("wine reg delete " + key + " /f"), &restored);
  EXPECT_EQ(rc, 0) << ChildOutput(output);
  EXPECT_EQ(restored, 0) << "LogPixels stays in " << prefix.Path();
}

TEST_F(WineWindow, PassesItsOwnTestsAt144Dpi) { PassesItsOwnTestsAt(Prefix, 144); }

TEST_F(WineWindow, PassesItsOwnTestsAt192Dpi) { PassesItsOwnTestsAt(Prefix, 192); }

}  // namespace
