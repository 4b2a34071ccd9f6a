// The built program, as a user meets it: copied into a folder of its own with
// its own Tolvane.ini, started from another working directory in a real X
// server without the right to set the clock, driven with mouse and keys, and
// pointed at real servers on the standard ports of their own loopback
// addresses (127.0.0.11 to 127.0.0.19) of the test's own network namespace.
// The report is read the way a user takes it into a support e-mail: Ctrl+A,
// Ctrl+C.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/form/ExpectedHelp.h"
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
  EXPECT_TRUE(ReportIs(
      report,
      Concat({{Like(kStamp), Is("Checking 127.0.0.17 ... Error"), Is("")},
              {Like(kStamp), Is("Checking date and time on NTP 127.0.0.17 ... Error"), Is("")},
              {Is("Check DNS 127.0.0.17 for " + kServiceHost), Is(kHyphens), Is("Error TimedOut"),
               Is("")},
              ServiceRecords("127.0.0.13")})));
  // The requests did reach the silent servers.
  EXPECT_GE(tftp.Received(), 1);
  EXPECT_GE(ntp.Received(), 2);
  EXPECT_GE(dns.Received(), 1);
  program.Click(program.Width() / 2, 40);
  program.Screenshot("silent-servers-report");
  EXPECT_TRUE(program.Running());
}

TEST_F(WholeProgram, UnresolvableNtpHostEndsTheRunInTheErrorBox) {
  // A host text with a blank fails at once, without asking any name server.
  // The dns key after it is never reached.
  const std::string ini = Crlf({"[centrex]", "ntp=bad host", "dns=127.0.0.18"});
  Program program(ini);
  UnresolvableNtpHostEndsTheRunInTheErrorBox(program, kStamp, "error-box");
}

}  // namespace
