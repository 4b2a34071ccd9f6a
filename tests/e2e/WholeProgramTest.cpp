// The built program, as a user meets it: copied into a folder of its own with
// its own Tolvane.ini, started from another working directory in a real X
// server without the right to set the clock, driven with mouse and keys, and
// pointed at real servers on the standard ports of their own loopback
// addresses (127.0.0.11 to 127.0.0.19) of the test's own network namespace.
// The report is read the way a user takes it into a support e-mail: Ctrl+A,
// Ctrl+C.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/form/ExpectedHelp.h"
#include "support/gtest/ScopedEnv.h"
#include "support/program/ProgramExpected.h"
#include "support/program/ProgramHarness.h"
#include "support/program/ProgramScenarios.h"

namespace {

using namespace e2e;

// DateTimeText under the C.UTF-8 locale the program runs in here: the short
// date, and the time unless it is exactly midnight.
const std::string kStamp = R"(\d\d/\d\d/\d\d( \d\d:\d\d:\d\d)?)";
const std::string kZeroDate = "12/30/99";

std::vector<Expect> TftpOk(const std::string& host, std::size_t size) {
  return e2e::TftpOk(kStamp, host, size);
}

std::vector<Expect> NtpOk(const std::string& host) { return e2e::NtpOk(kStamp, kZeroDate, host); }

using WholeProgram = ProgramTest;

TEST_F(WholeProgram, FirstStartWritesTheIniBesideTheProgramAndShowsTheHelp) {
  Program program("");
  EXPECT_EQ(program.StartReport(), kHelp);

  // Beside the program, not in the working directory it was started from.
  ASSERT_TRUE(std::filesystem::exists(program.IniPath()));
  EXPECT_TRUE(std::filesystem::is_empty(program.WorkingDir()));
  const std::vector<std::string> lines = IniLines(program.IniPath());
  const std::string host = R"([A-Za-z0-9.-]+)";
  const std::string ip = R"(\d+\.\d+\.\d+\.\d+)";
  const std::vector<Expect> defaults = {Is("[centrex]"),
                                        Like("tftp=" + host),
                                        Is("tftpfile=test/ngn/zk/test_centrex.txt"),
                                        Like("ntp=" + host),
                                        Like("dns=" + ip + ";" + ip),
                                        Is("[connect]"),
                                        Like("tftp=" + host),
                                        Is("tftpfile=tst/test_file_connect.txt"),
                                        Like("ntp=" + host),
                                        Like("dns=" + ip + ";" + ip)};
  EXPECT_TRUE(ReportIs(lines, defaults)) << Show(lines);
  if (lines.size() == 10) {
    EXPECT_NE(lines[1], lines[6]) << "each profile has its own TFTP server";
    EXPECT_NE(lines[3], lines[8]) << "each profile has its own NTP server";
  }

  // The help again, after a click on the status bar; Start is never pressed
  // on the default servers.
  program.ClickStatusBar();
  EXPECT_EQ(program.CopyReport(), kHelp);
  program.Click(program.Width() / 2, 40);  // no selection in the picture
  program.Screenshot("first-start-help");
  EXPECT_TRUE(program.Running());
}

TEST_F(WholeProgram, CentrexRunAgainstRealServersReportsEveryCheck) {
  const CentrexServers servers;
  const std::string& ini = servers.Ini;
  Program program(ini);

  program.ClickStart();
  EXPECT_TRUE(ReportIs(program.CopyReport(), servers.Report(kStamp, kZeroDate)));
  program.Click(program.Width() / 2, 40);
  program.Screenshot("centrex-report");

  // The help replaces the report; the file was only read.
  program.ClickStatusBar();
  EXPECT_EQ(program.CopyReport(), kHelp);
  EXPECT_EQ(ReadFile(program.IniPath()), ini);

  // The user edits the file while the program runs: the next Start reads it
  // afresh. The server refuses a file it does not have.
  WriteFile(program.IniPath(),
            Crlf({"[centrex]", "tftp=127.0.0.11", "tftpfile=test/ngn/zk/no_such_file.txt"}));
  program.ClickStart();
  EXPECT_TRUE(
      ReportIs(program.CopyReport(), {Like(kStamp), Is("Checking 127.0.0.11 ... Error"), Is("")}));
  EXPECT_TRUE(program.Running());
}

// Servers named as IPv6 literals, bare and in brackets, and by a name that
// has only an IPv6 address give the same report as the same servers over
// IPv4, the server texts as the INI names them aside.
TEST_F(WholeProgram, IPv6ServersGiveTheSameReportAsIPv4Ones) {
  const LookupNames names;
  Program program(Crlf({"[centrex]"}));
  EachFamilyGivesTheSameReport(program, 3, kStamp, kZeroDate);
  program.Click(program.Width() / 2, 40);
  program.Screenshot("ipv6-report");
  EXPECT_TRUE(program.Running());
}

TEST_F(WholeProgram, ConnectRunWalksItsOwnSectionInFileOrder) {
  const std::string file = std::string(1000, 'c');
  TftpdProcess tftp(SiteFor("tftpd", "127.0.0.14", 69), {{"tst/test_file_connect.txt", file}});
  ChronydProcess ntp(SiteFor("chronyd", "127.0.0.15", 123));
  NamedProcess dns(SiteFor("named", "127.0.0.16", 53), {{kServiceHost, ReportKindsZone()}}, false);
  // Keys in another order, in another case, and one the program does not
  // know; "tftpfile" is found wherever it stands.
  const std::string ini = Crlf(
      {"[centrex]", "tftp=127.0.0.18", "tftpfile=test/ngn/zk/test_centrex.txt", "ntp=127.0.0.18",
       "dns=127.0.0.18", "[connect]", "DNS=127.0.0.16", "comment=checked weekly", "Ntp=127.0.0.15",
       "tftp=127.0.0.14", "tftpfile=tst/test_file_connect.txt"});
  Program program(ini);

  program.ClickConnect();
  program.ClickStart();
  const auto report = program.CopyReport();
  EXPECT_TRUE(ReportIs(report, Concat({ServiceRecords("127.0.0.16"), NtpOk("127.0.0.15"),
                                       TftpOk("127.0.0.14", file.size())})));

  // A second run gives the same report, not two.
  program.ClickStart();
  EXPECT_TRUE(
      ReportIs(program.CopyReport(), Concat({ServiceRecords("127.0.0.16"), NtpOk("127.0.0.15"),
                                             TftpOk("127.0.0.14", file.size())})));
  program.Click(program.Width() / 2, 40);
  program.Screenshot("connect-report");
  EXPECT_TRUE(program.Running());
}

TEST_F(WholeProgram, SilentServersGiveErrorLinesAndTheRunGoesOn) {
  SilentServer tftp("127.0.0.17", 69);
  SilentServer ntp("127.0.0.17", 123);
  SilentServer dns("127.0.0.17", 53);
  NamedProcess answering(SiteFor("named", "127.0.0.13", 53), {{kServiceHost, ReportKindsZone()}},
                         false);
  const std::string ini =
      Crlf({"[centrex]", "tftp=127.0.0.17", "tftpfile=test/ngn/zk/test_centrex.txt",
            "ntp=127.0.0.17", "dns=127.0.0.17;127.0.0.13"});
  Program program(ini);

  program.ClickStart();
  const auto report = program.CopyReport();
  EXPECT_TRUE(ReportIs(report, Concat({TftpSilent(kStamp, "127.0.0.17"),
                                       NtpSilent(kStamp, "127.0.0.17"),
                                       {Is("Check DNS 127.0.0.17 for " + kServiceHost),
                                        Is(kHyphens), Is("Error TimedOut"), Is("")},
                                       ServiceRecords("127.0.0.13")})));
  // The requests did reach the silent servers.
  EXPECT_GE(tftp.Received(), 1);
  EXPECT_GE(ntp.Received(), 2);
  EXPECT_GE(dns.Received(), 1);
  program.Click(program.Width() / 2, 40);
  program.Screenshot("silent-servers-report");
  EXPECT_TRUE(program.Running());
}

// At 200 % on a screen of 1600 x 1000 (800 x 500 of the window's own
// pixels) the window is no taller than the screen: its status bar is there
// to be clicked, and brings the help back.
TEST_F(WholeProgram, AtTwiceTheSizeTheWindowStaysOnTheScreen) {
  XServer small("1600x1000x24");  // the display from here on
  ScopedEnv scaled("QT_SCALE_FACTOR", "2");
  SilentServer ntp("127.0.0.17", 123);
  Program program(Crlf({"[centrex]", "ntp=127.0.0.17"}));
  EXPECT_LE(program.Height(), 1000);
  program.ClickStart();
  EXPECT_TRUE(ReportIs(program.CopyReport(), NtpSilent(kStamp, "127.0.0.17")));
  program.ClickStatusBar();
  EXPECT_EQ(program.CopyReport(), kHelp);
  program.Screenshot("twice-the-size");
  EXPECT_TRUE(program.Running());
}

TEST_F(WholeProgram, UnresolvableNtpHostEndsTheRunInTheErrorBox) {
  // A host text with a blank fails at once, without asking any name server.
  // The dns key after it is never reached.
  const std::string ini = Crlf({"[centrex]", "ntp=bad host", "dns=127.0.0.18"});
  Program program(ini);
  UnresolvableNtpHostEndsTheRunInTheErrorBox(program, kStamp, "error-box");
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// A run against silent servers waits for each of them in turn, 14 s in all,
// and the window is live throughout: it answers the window manager's ping at
// once during each kind's wait, names in its title the check, its server and
// how far the run is, and is laid out and painted when resized. Start reads
// Stop and ends the run at once; the report keeps what was written and says
// it was stopped. Nothing clicked during the run (a profile, the status bar,
// the second click on the button) is done after it.
TEST_F(WholeProgram, DuringARunTheWindowAnswersAndStopEndsIt) {
  SilentServer tftp("127.0.0.17", 69);
  SilentServer ntp("127.0.0.17", 123);
  SilentServer dns("127.0.0.17", 53);
  const std::string ini = Crlf(
      {"[centrex]", "tftp=127.0.0.17", "tftpfile=test/ngn/zk/test_centrex.txt", "ntp=127.0.0.17",
       "dns=127.0.0.17;127.0.0.17;127.0.0.17", "[connect]", "ntp=127.0.0.18"});
  Program program(ini);
  // What the window shows where nothing was painted, and its report's and
  // status bar's colours, before the run.
  const int oldWidth = program.Width();
  const int oldHeight = program.Height();
  const std::uint32_t reportColour = program.Pixel(oldWidth / 2, oldHeight - 60);
  const std::uint32_t barColour = program.Pixel(4, oldHeight - 3);
  ASSERT_NE(reportColour, barColour);

  program.ClickStart();
  for (const char* check :
       {"TFTP 127.0.0.17 (1 of 5)", "NTP 127.0.0.17 (2 of 5)", "DNS 127.0.0.17 (3 of 5)"}) {
    SCOPED_TRACE(check);
    ASSERT_TRUE(
        program.WaitForTitle(std::string("Tolvane - Checking ") + check, std::chrono::seconds(5)))
        << program.Title();
    const auto answer = program.Ping(std::chrono::milliseconds(2000));
    ASSERT_TRUE(answer.has_value()) << "no answer to the ping within 2 s";
    EXPECT_LT(answer->count(), 100000) << "µs for the answer to the ping";
  }

  // Resized during the DNS wait: laid out and painted, the report down to
  // the status bar at the new bottom.
  program.Resize(oldWidth + 160, oldHeight + 160);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return program.Pixel(program.Width() / 2, program.Height() - 60) == reportColour &&
               program.Pixel(4, program.Height() - 3) == barColour;
      },
      std::chrono::seconds(2)))
      << "the new area shows " << std::hex
      << program.Pixel(program.Width() / 2, program.Height() - 60) << " and "
      << program.Pixel(4, program.Height() - 3);
  program.Screenshot("resized-during-a-run");

  // Neither a profile nor the help is taken during a run.
  program.ClickConnect();
  program.ClickStatusBar();
  program.ClickStop();
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(program.WaitForTitle("Tolvane", std::chrono::seconds(5)));
  EXPECT_LT(MillisecondsSince(stopped), 100.0) << "the DNS wait had 4 s left";
  const std::vector<Expect> report = StoppedInTheDnsWait(kStamp, "127.0.0.17");
  EXPECT_TRUE(ReportIs(program.CopyReport(), report));

  // Longer than the rest of the run would have taken, had it gone on: no
  // second run, no help, and connect was not chosen.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(dns.Received(), 1);
  EXPECT_EQ(program.Title(), "Tolvane");
  EXPECT_TRUE(ReportIs(program.CopyReport(), report));
  EXPECT_EQ(ntp.Received(), 2);
  dns.Received();
  program.ClickStart();
  ASSERT_TRUE(
      program.WaitForTitle("Tolvane - Checking TFTP 127.0.0.17 (1 of 5)", std::chrono::seconds(5)))
      << "Start ran the connect profile: " << program.Title();
  program.ClickStop();
  EXPECT_TRUE(program.WaitForRunEnd());
  EXPECT_TRUE(program.Running());
}

// Each kind's wait for a silent server, stopped and then closed: Stop ends
// the run at once, and closing the window stops the run and ends the
// program at once.
TEST_F(WholeProgram, StopAndCloseDuringEachKindsWaitEndAtOnce) {
  const struct {
    const char* Kind;
    int Port;
    std::vector<std::string> Keys;  // its check, and one after it that never starts
    std::vector<Expect> Stopped;    // the report after the stop
  } cases[] = {
      {"TFTP",
       69,
       {"tftp=127.0.0.19", "tftpfile=test/ngn/zk/test_centrex.txt", "dns=127.0.0.19"},
       {Like(kStamp), Is("Stopped...")}},
      {"NTP", 123, {"ntp=127.0.0.19", "dns=127.0.0.19"}, {Like(kStamp), Is("Stopped...")}},
      {"DNS",
       53,
       {"dns=127.0.0.19", "ntp=127.0.0.19"},
       {Is("Check DNS 127.0.0.19 for " + kServiceHost), Is(kHyphens), Is("Stopped...")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Kind);
    SilentServer server("127.0.0.19", c.Port);
    std::vector<std::string> lines = {"[centrex]"};
    lines.insert(lines.end(), c.Keys.begin(), c.Keys.end());
    Program program(Crlf(lines));
    const std::string waiting =
        "Tolvane - Checking " + std::string(c.Kind) + " 127.0.0.19 (1 of 2)";

    program.ClickStart();
    ASSERT_TRUE(program.WaitForTitle(waiting, std::chrono::seconds(5))) << program.Title();
    ASSERT_TRUE(WaitUntil([&] { return server.Received() >= 1; }));
    program.ClickStop();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(program.WaitForTitle("Tolvane", std::chrono::seconds(5)));
    EXPECT_LT(MillisecondsSince(stopped), 100.0);
    EXPECT_TRUE(ReportIs(program.CopyReport(), c.Stopped));

    program.ClickStart();
    ASSERT_TRUE(program.WaitForTitle(waiting, std::chrono::seconds(5))) << program.Title();
    program.Close();
    const auto closed = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return !program.Running(); }, std::chrono::seconds(10)));
    EXPECT_LT(MillisecondsSince(closed), 100.0) << "the program's end, its run stopped";
  }
}

}  // namespace
