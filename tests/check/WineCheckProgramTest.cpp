// tolvane-check.exe of the Windows build run whole under Wine, as a
// monitoring agent on Windows runs it: its exit statuses, its plugin status
// line and its JSON, against real servers on the standard ports of loopback
// addresses of the test's own network namespace. Every Wine process runs
// without CAP_SYS_TIME (WineProgram.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/WineProgram.h"
#include "support/program/ProgramHarness.h"
#include "support/servers/Isolation.h"

namespace {

// Holds what one run of the checker left behind. The single test below makes four such runs in
// turn, all in one Wine prefix, and compares exit status and text with what a monitoring system
// would expect; the three after the first share one ini file and the two NTP servers.
struct Ran {
  // No run is expected to end with -1, so a status that was never filled in fails the comparison.
  int Status = -1;
  std::string Out;
};

Ran RunWineCheck(const WinePrefix& prefix, const std::string& args) {
  Ran ran;
  // Standard error goes to a log, so Wine's own messages cannot come before the status line. The
  // arguments are pasted in unquoted: callers quote paths themselves.
  ran.Out = Shell(prefix.Command("wine " + Quote(TOLVANE_WINE_CHECK_PROGRAM) + " " + args) +
                      " 2>>" + Quote(LogFile("tolvane-check")),
                  &ran.Status);
  return ran;
}

TEST(WineCheckProgram, StatusesAndOutputsUnderWine) {
  ASSERT_TRUE(NetworkIsolated()) << "the servers take the standard ports of this namespace only";
  WinePrefix prefix;
  ChronydProcess ntp(SiteFor("chronyd", "127.0.0.22", 123));
  SilentServer silent("127.0.0.25", 123);
  const std::string dir = MakeTempDir("tolvane-wine-check");
  WriteFile(dir + "/site.ini", "[centrex]\r\nntp=127.0.0.22\r\n[connect]\r\nntp=127.0.0.25\r\n");
  // Wine shows the Unix root as drive Z:, which turns the path into one a Windows program can
  // open.
  const std::string ini = Quote("Z:" + dir + "/site.ini");

  const Ran usage = RunWineCheck(prefix, "--fast centrex");
  EXPECT_EQ(usage.Status, 3);

  const Ran ok = RunWineCheck(prefix, "--ini " + ini + " --format plugin -w 0.5 -c 1 centrex");
  EXPECT_EQ(ok.Status, 0) << ChildOutput(ok.Out);
  const std::vector<std::string> lines = Lines(ok.Out);
  // Must stop the test here, since lines[0] and lines[2] are indexed below.
  ASSERT_GE(lines.size(), 3u) << ChildOutput(ok.Out);
  // Searching backwards from position 0 can match only at the start, making this a prefix test.
  EXPECT_EQ(lines[0].rfind("TOLVANE OK - 1 of 1 checks answered | 'ntp 127.0.0.22 time'=", 0), 0u)
      << ChildOutput(lines[0]);
  EXPECT_NE(lines[0].find("'ntp 127.0.0.22 offset'="), std::string::npos) << ChildOutput(lines[0]);
  EXPECT_NE(lines[2].find("Checking date and time on NTP 127.0.0.22 "), std::string::npos);
  EXPECT_EQ(ok.Out.find('\r'), std::string::npos) << "lines end in LF on Windows too";

  // With a warning limit of 0 seconds even a quick loopback answer is too slow, so no delayed
  // server is needed.
  const Ran slow =
      RunWineCheck(prefix, "--ini " + ini + " --format plugin --warning-time 0 centrex");
  EXPECT_EQ(slow.Status, 1) << ChildOutput(slow.Out);
  EXPECT_EQ(slow.Out.rfind("TOLVANE WARNING - ntp 127.0.0.22: time ", 0), 0u)
      << ChildOutput(slow.Out);

  const Ran silence = RunWineCheck(prefix, "--ini " + ini + " --format json connect");
  EXPECT_EQ(silence.Status, 2) << ChildOutput(silence.Out);
  EXPECT_NE(silence.Out.find("\"status\": \"CRITICAL\""), std::string::npos)
      << ChildOutput(silence.Out);
  EXPECT_NE(silence.Out.find("\"status_reason\": \"no answer\""), std::string::npos)
      << ChildOutput(silence.Out);
  EXPECT_NE(silence.Out.find("\"clock_reason\": \"not asked\""), std::string::npos)
      << ChildOutput(silence.Out);
  RemoveTree(dir);
}

}  // namespace
