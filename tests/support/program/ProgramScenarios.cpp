/*
 * Sets up name, time and file servers on loopback addresses and drives a program under test
 * through whole runs against them, comparing the copied report with the expected one. The server
 * sets build both the ini text that points a program at them and the report that a run against
 * them should give, from the same addresses and file, so the two stay in step. The scenario
 * functions take a DrivenProgram, which lets one scenario serve each kind of program. They click,
 * wait for the run or its box to end, and only then read the report or touch the ini again.
 */
#include "support/program/ProgramScenarios.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>

#include "support/form/ExpectedHelp.h"
#include "support/servers/Isolation.h"

namespace e2e {

void ProgramTest::SetUp() {
  // A failed ASSERT here makes gtest skip the test's body, so no server is started outside the
  // isolated namespace.
  ASSERT_TRUE(NetworkIsolated()) << "the servers take the standard ports of this namespace only";
  ASSERT_FALSE(kServiceHost.empty()) << "the build set no TOLVANE_SERVICE_HOST";
}

void ProgramTest::TearDown() {
  if (HasFailure())
    std::cout << "The copied texts, screenshots and the servers' and the program's logs are in "
              << OutputDir() << "\n";
}

std::vector<std::string> IniLines(const std::string& path) {
  const std::string ini = ReadFile(path);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = ini.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(ini.substr(start, end - start));
  // start stands just past the last CR LF, so any text left over shows as a difference: "a\r\nb"
  // leaves start at 3 with a size of 4. An empty file passes and gives no lines.
  EXPECT_EQ(start, ini.size()) << "every line ends in CR LF:\n" << ini;
  return lines;
}

CentrexServers::CentrexServers()
    : File(TextFile(60)),
      Ini(Crlf({"[centrex]", "tftp=127.0.0.11", "tftpfile=test/ngn/zk/test_centrex.txt",
                "ntp=127.0.0.12", "dns=127.0.0.13", "[connect]", "tftp=127.0.0.18",
                "tftpfile=tst/test_file_connect.txt", "ntp=127.0.0.18", "dns=127.0.0.18"})),
      Tftp(SiteFor("tftpd", "127.0.0.11", 69), {{"test/ngn/zk/test_centrex.txt", File}}),
      Ntp(SiteFor("chronyd", "127.0.0.12", 123)),
      Dns(SiteFor("named", "127.0.0.13", 53), {{kServiceHost, ReportKindsZone()}}, false) {}

std::vector<Expect> CentrexServers::Report(const std::string& stamp,
                                           const std::string& zeroDate) const {
  return Concat({TftpOk(stamp, "127.0.0.11", NetasciiSize(File)),
                 NtpOk(stamp, zeroDate, "127.0.0.12"), ServiceRecords("127.0.0.13")});
}

// The zone's two addresses are the third ones that FamilyServers listens on, one for each family.
LookupNames::LookupNames()
    : Dns(SiteFor("named", "127.0.0.40", 53),
          {{"tolvane.test", ZoneFile("tolvane.test", "ns1", "127.0.0.40", 1,
                                     {"v4 IN A 127.0.0.43", "v6 IN AAAA fd00:7e57::2"})}}),
      Resolver("127.0.0.40") {}

FamilyServers::FamilyServers(bool ipv6) : File(TextFile(60)) {
  const std::vector<std::string> addresses =
      ipv6 ? std::vector<std::string>{"::1", "fd00:7e57::1", "fd00:7e57::2"}
           : std::vector<std::string>{"127.0.0.41", "127.0.0.42", "127.0.0.43"};
  Texts = ipv6 ? std::vector<std::string>{"::1", "[fd00:7e57::1]", LookupNames::kIPv6Only}
               : std::vector<std::string>{"127.0.0.41", "127.0.0.42", LookupNames::kIPv4Only};
  // Each address gets all three servers, because Text gives every service a different address from
  // run to run.
  for (const std::string& address : addresses) {
    Servers.push_back(std::make_unique<TftpdProcess>(
        SiteFor("tftpd", address, 69),
        std::map<std::string, std::string>{{"test/ngn/zk/test_centrex.txt", File}}));
    Servers.push_back(std::make_unique<ChronydProcess>(SiteFor("chronyd", address, 123)));
    Servers.push_back(std::make_unique<NamedProcess>(
        SiteFor("named", address, 53), std::vector<NamedZone>{{kServiceHost, ReportKindsZone()}},
        false));
  }
}

// Kind is 0 for TFTP, 1 for NTP and 2 for DNS. With forms 3, run 1 gives them Texts[1], Texts[2]
// and Texts[0]; with forms 2 the third text is never used. forms must lie between 1 and 3, as zero
// would divide by zero and more could index past the end.
const std::string& FamilyServers::Text(int run, int forms, int kind) const {
  return Texts[static_cast<std::size_t>((run + kind) % forms)];
}

std::string FamilyServers::Ini(int run, int forms) const {
  const auto text = [&](int kind) { return Text(run, forms, kind); };
  return Crlf({"[centrex]", "tftp=" + text(0), "tftpfile=test/ngn/zk/test_centrex.txt",
               "ntp=" + text(1), "dns=" + text(2)});
}

// Needs the same run and forms that Ini was given, or the addresses won't match.
std::vector<Expect> FamilyServers::Report(int run, int forms, const std::string& stamp,
                                          const std::string& zeroDate) const {
  const auto text = [&](int kind) { return Text(run, forms, kind); };
  return Concat({TftpOk(stamp, text(0), NetasciiSize(File)), NtpOk(stamp, zeroDate, text(1)),
                 ServiceRecords(text(2))});
}

void EachFamilyGivesTheSameReport(DrivenProgram& program, int forms, const std::string& stamp,
                                  const std::string& zeroDate) {
  for (const bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
    const FamilyServers servers(ipv6);
    // As many runs as forms lets each service meet each form once.
    for (int run = 0; run < forms; ++run) {
      SCOPED_TRACE("run " + std::to_string(run + 1));
      const std::string ini = servers.Ini(run, forms);
      WriteFile(program.IniPath(), ini);
      program.ClickStart();
      EXPECT_TRUE(ReportIs(program.CopyReport(), servers.Report(run, forms, stamp, zeroDate)))
          << ini;
    }
  }
}

void UnresolvableNtpHostEndsTheRunInTheErrorBox(DrivenProgram& program, const std::string& stamp,
                                                const std::string& screenshot) {
  using std::chrono::seconds;
  program.ClickStart();
  std::vector<std::string> boxes;
  ASSERT_TRUE(WaitUntil([&] { return !(boxes = program.OtherWindows()).empty(); }, seconds(60)))
      << "no error box appeared";
  program.Screenshot(screenshot);
  // Ctrl+C copies the box, the message within it, for a support e-mail. The
  // Windows box ends its lines in CR LF; whether X gets them so is Wine's
  // choice.
  std::string copied = program.CopyFrom(boxes.front());
  for (std::size_t at; (at = copied.find("\r\n")) != std::string::npos;) copied.erase(at, 1);
  EXPECT_EQ(copied,
            "---------------------------\nTolvane\n---------------------------\n"
            "Socket Error # 11001\nHost not found.\n---------------------------\n"
            "OK   \n---------------------------\n");

  // The first exchange's failure is caught and reported; the second one's
  // ends the run: no empty line, no DNS check.
  program.KeyIn(boxes.front(), "Return");
  ASSERT_TRUE(WaitUntil([&] { return program.OtherWindows().empty(); }, seconds(30)));
  EXPECT_TRUE(ReportIs(program.CopyReport(),
                       {Like(stamp), Is("Checking date and time on NTP bad host ... Error")}));

  // The program goes on: the help, and a new run that ends the same way.
  program.ClickStatusBar();
  EXPECT_EQ(program.CopyReport(), kHelp);
  program.ClickStart();
  // The second box is a new window, so boxes is filled again before its front is used.
  ASSERT_TRUE(WaitUntil([&] { return !(boxes = program.OtherWindows()).empty(); }, seconds(60)));
  program.KeyIn(boxes.front(), "Return");
  EXPECT_TRUE(WaitUntil([&] { return program.OtherWindows().empty(); }, seconds(30)));
  EXPECT_TRUE(program.Running());
}

}  // namespace e2e
