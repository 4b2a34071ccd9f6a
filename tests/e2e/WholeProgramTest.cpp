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
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "e2e/Harness.h"
#include "support/ExpectedHelp.h"
#include "support/Isolation.h"

namespace {

const std::string kServiceHost = TOLVANE_SERVICE_HOST;
const std::string kHyphens(44, '-');

// DateTimeText under the C.UTF-8 locale the program runs in here: the short
// date, and the time unless it is exactly midnight.
const std::string kStamp = R"(\d\d/\d\d/\d\d( \d\d:\d\d:\d\d)?)";


// One expected report line: the text itself, or a pattern for lines whose
// content varies (time stamps, the server's time). A group stands for the
// records of one DNS answer: their order is the server's choice, so they are
// compared as a set of record blocks.
struct Expect {
  std::string Text;
  bool Pattern = false;
  std::vector<std::vector<std::string>> Records;
  bool IsRecords = false;
};
Expect Is(std::string text) { return {std::move(text), false, {}, false}; }
Expect Like(std::string pattern) { return {std::move(pattern), true, {}, false}; }
Expect Records(std::vector<std::vector<std::string>> blocks) {
  return {"", false, std::move(blocks), true};
}

std::string Show(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i)
    text += (i < 9 ? " " : "") + std::to_string(i + 1) + "|" + lines[i] + "\n";
  return text;
}

// A record block starts with its kind's label line.
bool StartsRecord(const std::string& line) {
  static const std::regex label(
      R"(^(A|NS): .*|^(NAME|PTR|MD|MF|MB|MG|MR|SOA|WKS|HINFO|MINFO|MX|TXT|\?):$)");
  return std::regex_match(line, label);
}

// Compares the report with what is expected, line by line; on a difference
// it says where and shows the whole report.
::testing::AssertionResult ReportIs(const std::vector<std::string>& actual,
                                    const std::vector<Expect>& expected) {
  std::size_t at = 0;
  auto fail = [&](const std::string& why) {
    return ::testing::AssertionFailure() << why << " at report line " << at + 1 << "\nreport:\n"
                                         << Show(actual);
  };
  for (const Expect& e : expected) {
    if (e.IsRecords) {
      std::vector<std::vector<std::string>> got;
      for (; at < actual.size() && !actual[at].empty(); ++at) {
        if (StartsRecord(actual[at]) || got.empty()) got.emplace_back();
        got.back().push_back(actual[at]);
      }
      auto want = e.Records;
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      if (got != want) {
        std::string wanted;
        for (const auto& block : want) wanted += Show(block) + "--\n";
        return fail("the DNS records differ; expected blocks (any order):\n" + wanted);
      }
      continue;
    }
    if (at >= actual.size()) return fail("the report ends early; expected \"" + e.Text + "\"");
    const bool ok =
        e.Pattern ? std::regex_match(actual[at], std::regex(e.Text)) : actual[at] == e.Text;
    if (!ok) return fail("expected \"" + e.Text + "\", found \"" + actual[at] + "\"");
    ++at;
  }
  if (at != actual.size()) return fail("the report goes on");
  return ::testing::AssertionSuccess();
}

std::string Crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A text file as a TFTP server keeps it. The report gives the size as the
// server sent it: in netascii mode every line end goes out as CR LF.
std::string TextFile(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i)
    text += "line " + std::to_string(i) + " of the operator's test file for the check\n";
  return text;
}
std::size_t NetasciiSize(const std::string& text) {
  return text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The zone of the service host name: the name itself carries one record of
// each kind the report lists in its own way, and the SOA serial is the
// largest 32-bit number.
std::string ServiceZone() {
  const std::string& s = kServiceHost;
  return "$TTL 3600\n"
         "@ IN SOA ns1." +
         s + ". hostmaster." + s +
         ". 4294967295 7200 900 1209600 300\n"
         "@ IN NS ns1." +
         s +
         ".\n"
         "@ IN A 192.0.2.10\n"
         "@ IN MX 10 mail." +
         s +
         ".\n"
         "@ IN TXT \"Tolvane end-to-end\" \"second text\"\n"
         "@ IN HINFO \"PC\" \"Linux\"\n"
         "ns1 IN A 127.0.0.13\n"
         "mail IN A 192.0.2.25\n";
}

// What the report lists for the answer of that zone's server to a query of
// type ANY: the name's six records, all in the answer section (named adds no
// authority or additional records to an ANY answer).
std::vector<Expect> ServiceRecords(const std::string& server) {
  const std::string& s = kServiceHost;
  return {Is("Check DNS " + server + " for " + s), Is(kHyphens),
          Records({{"SOA:", "    Primary:           ns1." + s,
                    "    ResponsiblePerson: hostmaster." + s, "    Serial:            4294967295",
                    "    Refresh:           7200", "    Retry:             900",
                    "    Expire:            1209600", "    MinimumTTL:        300"},
                   {"NS: ns1." + s},
                   {"A: 192.0.2.10"},
                   {"MX:", "    mail." + s + ",10"},
                   {"TXT:", "Tolvane end-to-end", "second text"},
                   {"HINFO:", "    PC", "    Linux"}}),
          Is("")};
}

std::vector<Expect> Concat(std::vector<std::vector<Expect>> parts) {
  std::vector<Expect> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<Expect> TftpOk(const std::string& host, std::size_t size) {
  return {Like(kStamp), Is("Checking " + host + " ... OK"), Is("Filesize=" + std::to_string(size)),
          Is("")};
}

// The OK line shows the server's time; chronyd serves this machine's own, so
// it must be a real time, never the zero DateTime (12/30/99).
std::vector<Expect> NtpOk(const std::string& host) {
  return {Like(kStamp),
          Like("Checking date and time on NTP " +
               std::regex_replace(host, std::regex(R"(\.)"), R"(\.)") + " (?!12/30/99)" + kStamp +
               R"( \.\.\. OK)"),
          Is("")};
}

class WholeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(NetworkIsolated()) << "the servers take the standard ports of this namespace only";
    ASSERT_FALSE(kServiceHost.empty()) << "the service host name was not found in src/app";
  }
  void TearDown() override {
    if (HasFailure())
      std::cout << "The copied reports, screenshots and the servers' and the program's logs are in "
                << OutputDir() << "\n";
  }
  XServer X;
};

TEST_F(WholeProgram, FirstStartWritesTheIniBesideTheProgramAndShowsTheHelp) {
  Program program("");
  EXPECT_EQ(program.StartReport(), kHelp);

  // Beside the program, not in the working directory it was started from.
  ASSERT_TRUE(std::filesystem::exists(program.IniPath()));
  EXPECT_TRUE(std::filesystem::is_empty(program.WorkingDir()));
  const std::string ini = ReadFile(program.IniPath());
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = ini.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(ini.substr(start, end - start));
  EXPECT_EQ(start, ini.size()) << "every line ends in CR LF:\n" << ini;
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
  EXPECT_TRUE(ReportIs(lines, defaults)) << ini;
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
  const std::string file = TextFile(60);  // three blocks of up to 1400 bytes
  TftpdProcess tftp(SiteFor("tftpd", "127.0.0.11", 69), {{"test/ngn/zk/test_centrex.txt", file}});
  ChronydProcess ntp(SiteFor("chronyd", "127.0.0.12", 123));
  NamedProcess dns(SiteFor("named", "127.0.0.13", 53), {{kServiceHost, ServiceZone()}}, false);
  // The connect profile names addresses where nothing answers: a run that
  // walked it would show Error lines.
  const std::string ini =
      Crlf({"[centrex]", "tftp=127.0.0.11", "tftpfile=test/ngn/zk/test_centrex.txt",
            "ntp=127.0.0.12", "dns=127.0.0.13", "[connect]", "tftp=127.0.0.18",
            "tftpfile=tst/test_file_connect.txt", "ntp=127.0.0.18", "dns=127.0.0.18"});
  Program program(ini);

  program.ClickStart();
  const auto report = program.CopyReport();
  EXPECT_TRUE(ReportIs(report, Concat({TftpOk("127.0.0.11", NetasciiSize(file)),
                                       NtpOk("127.0.0.12"), ServiceRecords("127.0.0.13")})));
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
  NamedProcess dns(SiteFor("named", "127.0.0.16", 53), {{kServiceHost, ServiceZone()}}, false);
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
  NamedProcess answering(SiteFor("named", "127.0.0.13", 53), {{kServiceHost, ServiceZone()}},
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

  program.ClickStart();
  std::vector<std::string> boxes;
  ASSERT_TRUE(WaitUntil([&] { return !(boxes = program.OtherWindows()).empty(); },
                        std::chrono::seconds(60)))
      << "no error box appeared";
  program.Screenshot("error-box");

  // The first exchange's failure is caught and reported; the second one's
  // ends the run: no empty line, no DNS check.
  program.KeyIn(boxes.front(), "Return");
  ASSERT_TRUE(WaitUntil([&] { return program.OtherWindows().empty(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(ReportIs(program.CopyReport(),
                       {Like(kStamp), Is("Checking date and time on NTP bad host ... Error")}));

  // The program goes on: the help, and a new run that ends the same way.
  program.ClickStatusBar();
  EXPECT_EQ(program.CopyReport(), kHelp);
  program.ClickStart();
  ASSERT_TRUE(WaitUntil([&] { return !(boxes = program.OtherWindows()).empty(); },
                        std::chrono::seconds(60)));
  program.KeyIn(boxes.front(), "Return");
  EXPECT_TRUE(program.Running());
}

}  // namespace
