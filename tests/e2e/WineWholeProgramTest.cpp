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

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/Expected.h"
#include "e2e/Harness.h"
#include "e2e/Scenarios.h"
#include "e2e/WineProgram.h"
#include "support/ExpectedHelp.h"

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

TEST_F(WineWholeProgram, FirstStartWritesTheIniBesideTheExeAndShowsTheHelp) {
  WineProgram program(Prefix, "");
  EXPECT_EQ(program.StartReport(), kHelp);

  // Beside the program, in the folder whose name is not ASCII, not in the
  // working directory it was started from; the same file as on Linux.
  ASSERT_TRUE(std::filesystem::exists(program.IniPath()));
  EXPECT_TRUE(std::filesystem::is_empty(program.WorkingDir()));
  const std::vector<std::string> lines = IniLines(program.IniPath());
  const std::vector<Expect> defaults = {Is("[centrex]"),
                                        Like("tftp=.+"),
                                        Is("tftpfile=test/ngn/zk/test_centrex.txt"),
                                        Like("ntp=.+"),
                                        Like("dns=.+"),
                                        Is("[connect]"),
                                        Like("tftp=.+"),
                                        Is("tftpfile=tst/test_file_connect.txt"),
                                        Like("ntp=.+"),
                                        Like("dns=.+")};
  EXPECT_TRUE(ReportIs(lines, defaults)) << Show(lines);

  // The help again, after a click on the status bar; Start is never pressed
  // on the default servers.
  program.ClickStatusBar();
  EXPECT_EQ(program.CopyReport(), kHelp);
  program.Screenshot("wine-first-start-help");
  EXPECT_TRUE(program.Running());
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

TEST_F(WineWholeProgram, UnresolvableNtpHostEndsTheRunInTheErrorBox) {
  // A host text with a blank fails at once, without asking any name server.
  // The dns key after it is never reached.
  const std::string ini = Crlf({"[centrex]", "ntp=bad host", "dns=127.0.0.18"});
  WineProgram program(Prefix, ini);
  UnresolvableNtpHostEndsTheRunInTheErrorBox(program, kStamp, "wine-error-box");
}

// The Windows window's own tests (tests/gui/win: its layout, its controls'
// events, the error box) need a display under Wine, which this harness has.
using WineWindow = WineWholeProgram;

TEST_F(WineWindow, PassesItsOwnTests) {
  int rc = 1;
  const std::string output = Shell(Prefix.Command("wine '" TOLVANE_WINE_WINDOW_TEST "'"), &rc);
  EXPECT_EQ(rc, 0) << output;
}

}  // namespace
