// tolvane-check run whole, as a script or a monitoring server runs it: its
// report compared line by line with what the window's form writes for the same
// INI against the same real servers, its JSON read by Python's parser, and
// every exit status. The servers listen on the standard ports of loopback
// addresses of their own (127.0.0.21 to 127.0.0.29) in the test program's own
// network namespace. The program runs without CAP_SYS_TIME.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/HeadlessRun.h"
#include "app/uMain.h"
#include "app/uMainNTP.h"
#include "platform/DateTime.h"
#include "platform/IniFiles.h"
#include "platform/Sha256.h"
#include "platform/VisibleChars.h"
#include "support/form/RecordingScreen.h"
#include "support/gtest/FakeClock.h"
#include "support/program/ProgramHarness.h"
#include "support/program/ProgramZones.h"
#include "support/servers/Isolation.h"
#include "support/servers/TestServers.h"

namespace {

namespace fs = std::filesystem;

const std::string kService = ServiceHostName;
// The formats of the C.UTF-8 locale the program runs in here, pinned for the
// form in this process too.
const TFormatSettings kCFormats{"%m/%d/%y", "%H:%M:%S"};

// Lines as one text, so that a failure shows the difference line by line.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

struct Ran {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// A folder of the test's own: the INI, the outputs.
class Scratch {
 public:
  Scratch() : Dir(MakeTempDir("tolvane-check")) {}
  ~Scratch() { RemoveTree(Dir); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string Ini(const std::string& text, const std::string& name = "site.ini") const {
    WriteFile(Dir + "/" + name, text);
    return Dir + "/" + name;
  }
  const std::string Dir;
};

// Runs the program with these arguments, without the right to set the clock,
// in the C.UTF-8 locale, from the scratch folder. Its standard output goes to
// a file, or where Output (a shell redirection) sends it.
Ran RunCheck(const Scratch& scratch, const std::vector<std::string>& args,
             const std::string& program = TOLVANE_CHECK_PROGRAM, const std::string& output = "") {
  std::string command =
      "cd " + Quote(scratch.Dir) + " && exec env LC_ALL=C.UTF-8 " + Quote(program);
  for (const std::string& arg : args) command += " " + Quote(arg);
  command += " " + (output.empty() ? ">" + Quote(scratch.Dir + "/out") : output) + " 2>" +
             Quote(scratch.Dir + "/err") + " </dev/null";
  const std::string full =
      "timeout 120 capsh --drop=cap_sys_time -- -c " + Quote(command) + " 2>/dev/null";
  const int status = std::system(full.c_str());
  Ran ran;
  ran.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ran.Out = ReadFile(scratch.Dir + "/out");
  ran.Err = ReadFile(scratch.Dir + "/err");
  return ran;
}

// What the window's form writes for this INI and profile: the same form, run
// here on a clock that sets nothing.
std::vector<std::string> WindowReport(const std::string& ini, bool connect = false) {
  FakeClock clock;
  clock.NowValue = TSystemClock().Now();
  clock.Running = true;
  clock.StepMSecs = 1;
  clock.AcceptSet = false;
  ScopedClock useClock(clock);
  SetUserFormatSettings(&kCFormats);
  RecordingScreen screen;
  TForm1 form(screen, ini + ".program");
  screen.Form = &form;
  form.IniFile = std::make_unique<TIniFile>(ini);
  form.CheckProfile(connect ? form.rbtnConnect : form.rbtnCentrex);
  HandleEvent(screen, [&] { form.Button1Click(); });
  SetUserFormatSettings(nullptr);
  return form.RichEdit1.Lines();
}

// The report's lines as the window shows them, and tolvane-check writes them
// as text.
std::vector<std::string> Visible(std::vector<std::string> lines) {
  for (std::string& line : lines) line = VisibleUtf8(line);
  return lines;
}

// The lines that differ from run to run: the time stamps and the server's
// time on the NTP check's OK line.
std::vector<std::string> Masked(std::vector<std::string> lines) {
  // Also behind "report " in the JSON summary.
  static const std::regex stamp(R"(^(report )?\d\d/\d\d/\d\d( \d\d:\d\d:\d\d)?$)");
  static const std::regex ntpOk(
      R"(^((report )?Checking date and time on NTP .*) \d\d/\d\d/\d\d( \d\d:\d\d:\d\d)? \.\.\. OK$)");
  for (std::string& line : lines) {
    line = std::regex_replace(line, stamp, "$1<time stamp>");
    line = std::regex_replace(line, ntpOk, "$1 <server time> ... OK");
  }
  return lines;
}

// Python's own JSON parser reads the document; its summary comes back as lines.
std::vector<std::string> JsonSummary(const Scratch& scratch, const std::string& json) {
  WriteFile(scratch.Dir + "/out.json", json);
  const std::string command = "python3 " + Quote(TOLVANE_JSON_SUMMARY) + " " +
                              Quote(scratch.Dir + "/out.json") + " >" +
                              Quote(scratch.Dir + "/summary") + " 2>&1";
  const int status = std::system(command.c_str());
  const std::string summary = ReadFile(scratch.Dir + "/summary");
  EXPECT_EQ(status, 0) << "not the JSON expected:\n" << summary << "\n" << json;
  return Lines(summary);
}

// The records that the JSON document lists with their fields: the service
// host name with one record of most kinds the report lists, an A record of
// a TTL of its own, and an AAAA record, which the report lists raw.
std::string JsonRecordsZone() {
  const std::string& s = kService;
  return ZoneFile(s, "ns1", "127.0.0.23", 2026121601,
                  {"@ 600 IN A 192.0.2.10", "@ IN MX 10 mail." + s + ".",
                   "@ IN TXT \"first text\" \"second text\"", "@ IN AAAA 2001:db8::1",
                   "@ IN HINFO x86 Linux", "mail IN A 192.0.2.25"});
}

class CheckProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(NetworkIsolated()) << "the servers take the standard ports of this namespace only";
  }
  Scratch S;
};

// Every way a call can be wrong ends with status 3 and a message on standard
// error, before any check: no server is started here, and none is needed.
TEST_F(CheckProgram, UsageAndConfigurationProblemsExitWithThree) {
  const std::string ini =
      S.Ini(Crlf({"[centrex]", "comment=nothing to check", "ntp=", "[connect]", "ntp=127.0.0.29"}));
  ASSERT_EQ(::mkfifo((S.Dir + "/fifo.ini").c_str(), 0644), 0);
  const std::string kRange = "needs seconds or a range of them (N, N:, ~:N, N:M, @N:M)";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "no profile given"},
      {{"centrex", "connect"}, "one profile only"},
      {{"--ini", ini, "office"}, "unknown profile 'office' (the INI has no section [office])"},
      {{"--fast", "centrex"}, "unknown option '--fast'"},
      {{"--format", "xml", "centrex"}, "unknown format 'xml' (text, json or plugin)"},
      {{"centrex", "--ini"}, "option --ini needs a value"},
      {{"-w", "soon", "centrex"}, "option -w " + kRange},
      {{"--critical=-1", "centrex"}, "option --critical " + kRange},
      {{"-c", "2:1", "centrex"}, "option -c " + kRange},
      {{"-t", "0", "centrex"}, "option -t needs seconds (a number above 0, at most 1000000)"},
      {{"centrex", "--warning-time"}, "option --warning-time needs a value"},
      {{"-w", "nan", "centrex"}, "option -w " + kRange},
      {{"--critical-time=inf", "centrex"}, "option --critical-time " + kRange},
      {{"--expect-sha256", "abc", "centrex"}, "option --expect-sha256 needs 64 hex digits"},
      {{"-o", "soon", "centrex"}, "option -o needs seconds (a number)"},
      {{"--dns-require-flags", "aa,do", "centrex"},
       "option --dns-require-flags needs flags among aa, tc, ra, ad (comma-separated)"},
      {{"--dns-forbid-flags=", "centrex"},
       "option --dns-forbid-flags needs flags among aa, tc, ra, ad (comma-separated)"},
      {{"--expected-offset=nan", "centrex"}, "option --expected-offset needs seconds (a number)"},
      {{"--warning-stratum=-1", "centrex"},
       "option --warning-stratum needs a stratum (a number, 0 or more)"},
      {{"centrex", "--critical-stratum"}, "option --critical-stratum needs a value"},
      {{"--critical-root-distance", "far", "centrex"},
       "option --critical-root-distance needs seconds (a number, 0 or more)"},
      {{"--expect-sha256", std::string(65, 'a'), "centrex"},
       "option --expect-sha256 needs 64 hex digits"},
      {{"--ini", S.Dir + "/none.ini", "centrex"}, "no such INI: " + S.Dir + "/none.ini"},
      {{"--ini", S.Dir, "centrex"}, "not a regular file: " + S.Dir},
      {{"--ini", S.Dir + "/fifo.ini", "centrex"}, "not a regular file: " + S.Dir + "/fifo.ini"},
      {{"--ini=" + ini, "centrex"}, "profile centrex of " + ini + " names no server to check"},
  };
  for (const auto& c : cases) {
    std::string call;
    for (const std::string& a : c.args) call += " " + a;
    SCOPED_TRACE("tolvane-check" + call);
    const Ran ran = RunCheck(S, c.args);
    EXPECT_EQ(ran.Status, 3);
    // A monitoring engine shows standard output only.
    EXPECT_EQ(ran.Out, "TOLVANE UNKNOWN - " + c.message + "\n");
    EXPECT_EQ(Lines(ran.Err).at(0), "tolvane-check: " + c.message) << ran.Err;
  }
  // The same in the plugin format, and as a JSON document in that one.
  const Ran plugin = RunCheck(S, {"--format=plugin", "--ini", S.Dir + "/none.ini", "centrex"});
  EXPECT_EQ(plugin.Out, "TOLVANE UNKNOWN - no such INI: " + S.Dir + "/none.ini\n");
  const Ran json = RunCheck(S, {"--ini", S.Dir + "/none.ini", "--format", "json", "centrex"});
  EXPECT_EQ(json.Status, 3);
  WriteFile(S.Dir + "/problem.json", json.Out);
  EXPECT_EQ(std::system(("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                         "assert d[\"status\"] == \"UNKNOWN\" and d[\"exit_status\"] == 3; "
                         "assert d[\"error\"] == \"no such INI: \" + sys.argv[2]' " +
                         Quote(S.Dir + "/problem.json") + " " + Quote(S.Dir + "/none.ini"))
                            .c_str()),
            0)
      << json.Out;
  // A path's line break or "|" does not break the status line.
  const Ran odd = RunCheck(S, {"--format=plugin", "--ini", S.Dir + "/a|b\nc.ini", "centrex"});
  EXPECT_EQ(Lines(odd.Out).size(), 1u) << odd.Out;
  EXPECT_EQ(odd.Out.find('|'), std::string::npos) << odd.Out;
  // A missing INI is not written: its defaults would name the operator's
  // servers.
  EXPECT_FALSE(fs::exists(S.Dir + "/none.ini"));

  const Ran help = RunCheck(S, {"--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_EQ(Lines(help.Out).at(0),
            "Usage: tolvane-check [--ini FILE] [--format text|json|plugin] [--set-clock]");
  const Ran version = RunCheck(S, {"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_TRUE(std::regex_match(version.Out, std::regex("tolvane-check \\d+\\.\\d+\\.\\d+\n")))
      << version.Out;
}

// Without --ini the program reads the window's INI: Tolvane.ini beside it. A
// copy in a folder without one writes none.
TEST_F(CheckProgram, TheDefaultIniIsTheWindowsBesideTheProgram) {
  const std::string program = S.Dir + "/bin/tolvane-check";
  fs::create_directories(S.Dir + "/bin");
  fs::copy_file(TOLVANE_CHECK_PROGRAM, program);
  const Ran missing = RunCheck(S, {"centrex"}, program);
  EXPECT_EQ(missing.Status, 3);
  EXPECT_EQ(Lines(missing.Err).at(0), "tolvane-check: no such INI: " + S.Dir + "/bin/Tolvane.ini");
  EXPECT_FALSE(fs::exists(S.Dir + "/bin/Tolvane.ini"));

  // Found beside it (and reached: an unresolvable host ends the run).
  WriteFile(S.Dir + "/bin/Tolvane.ini", Crlf({"[connect]", "ntp=bad host"}));
  EXPECT_EQ(RunCheck(S, {"connect"}, program).Status, 2);
}

// As in the window: the first exchange's failure is an Error line, the
// second's ends the run. Its message goes to standard error, the status is 2.
TEST_F(CheckProgram, AnUnresolvableHostEndsTheRunWithStatusTwo) {
  // A blank in the host name fails the lookup without asking a name server;
  // the dns key after it is never reached.
  const std::string ini = S.Ini(Crlf({"[centrex]", "ntp=bad host", "dns=127.0.0.29"}));
  const std::vector<std::string> window = WindowReport(ini);
  ASSERT_EQ(window.size(), 2u);

  const Ran text = RunCheck(S, {"--ini", ini, "centrex"});
  EXPECT_EQ(text.Status, 2);
  EXPECT_EQ(Joined(Masked(Lines(text.Out))), Joined(Masked(Visible(window))));
  EXPECT_EQ(text.Err, "Socket Error # 11001\nHost not found.\n");

  const Ran plugin = RunCheck(S, {"--ini", ini, "--format", "plugin", "centrex"});
  EXPECT_EQ(plugin.Status, 2);
  // The status line names the check and the server the run ended on.
  EXPECT_TRUE(std::regex_match(Lines(plugin.Out).at(0),
                               std::regex("TOLVANE CRITICAL - ntp bad host: run ended: Socket "
                                          "Error # 11001 / Host not found\\. \\| 'ntp bad host "
                                          "time'=[0-9.e-]+s;;;0")))
      << plugin.Out;

  const Ran json = RunCheck(S, {"--ini", ini, "--format=json", "centrex"});
  EXPECT_EQ(json.Status, 2);
  const auto summary = JsonSummary(S, json.Out);
  ASSERT_GE(summary.size(), 3u);
  EXPECT_EQ(summary[0], "status CRITICAL 2 centrex");
  EXPECT_EQ(summary[1], "run_error Socket Error # 11001");
  EXPECT_EQ(summary[2], "Host not found.");
  // And the check it ended on is one of the checks, failed.
  ASSERT_GE(summary.size(), 5u);
  EXPECT_EQ(summary[3], "ntp bad host failed error=Socket Error # 11001");
  EXPECT_EQ(summary[4], "Host not found. CRITICAL (run ended: Socket Error # 11001") << json.Out;

  // Any section is a profile, named in any case and reported as the INI
  // writes it.
  const std::string lab = S.Ini(Crlf({"[centrex]", "dns=127.0.0.29", "[Lab 2]", "ntp=bad host"}));
  const Ran named = RunCheck(S, {"--ini", lab, "--format=json", "LAB 2"});
  EXPECT_EQ(named.Status, 2) << named.Err;
  EXPECT_EQ(JsonSummary(S, named.Out).at(0), "status CRITICAL 2 Lab 2");
}

TEST_F(CheckProgram, AnsweringServersReportAsTheWindowDoesAndExitZero) {
  const std::string file = TextFile(80);  // netascii: 80 more bytes, three blocks
  TftpdProcess tftp(SiteFor("tftpd", "127.0.0.21", 69), {{"test/ngn/zk/test_centrex.txt", file}});
  ChronydProcess ntp(SiteFor("chronyd", "127.0.0.22", 123));
  NamedProcess dns(SiteFor("named", "127.0.0.23", 53), {{kService, JsonRecordsZone()}}, false);
  const std::string ini =
      S.Ini(Crlf({"[centrex]", "tftp=127.0.0.21", "tftpfile=test/ngn/zk/test_centrex.txt",
                  "ntp=127.0.0.22", "dns=127.0.0.23", "[connect]", "ntp=127.0.0.29"}));
  const std::vector<std::string> window = WindowReport(ini);

  const Ran text = RunCheck(S, {"--ini", ini, "centrex"});
  EXPECT_EQ(text.Status, 0) << text.Err;
  EXPECT_EQ(text.Err, "");
  EXPECT_EQ(Joined(Masked(Lines(text.Out))), Joined(Masked(Visible(window))));
  ASSERT_GE(window.size(), 9u);
  EXPECT_EQ(window[2], "Filesize=" + std::to_string(file.size() + 80));

  const Ran json = RunCheck(S, {"--ini", ini, "--format", "json", "centrex"});
  EXPECT_EQ(json.Status, 0);
  const std::string s = kService;
  std::vector<std::string> expected = {
      "status OK 0 centrex",
      "run_error None",
      "tftp 127.0.0.21 answered error=None OK size " + std::to_string(file.size() + 80) +
          " sha256 " + Sha256Hex(Crlf(Lines(file))) + " fault None",
      "ntp 127.0.0.22 answered error=None OK time True clock=not set (not asked)",
      "dns 127.0.0.23 answered error=None OK query " + s + " full rcode 0 flags aa",
      "  record ? " + s + " 3600 {\"data_hex\": \"20010db8000000000000000000000001\"}",
      "  record A " + s + " 600 {\"address\": \"192.0.2.10\"}",
      "  record HINFO " + s + " 3600 {\"cpu\": \"x86\", \"os\": \"Linux\"}",
      "  record MX " + s + " 3600 {\"exchange\": \"mail." + s + "\", \"preference\": 10}",
      "  record NS " + s + " 3600 {\"host\": \"ns1." + s + "\"}",
      "  record SOA " + s +
          " 3600 {\"expire\": 1209600, \"minimum_ttl\": 300, \"primary\": \"ns1." + s +
          "\", \"refresh\": 7200, \"responsible_person\": \"hostmaster." + s +
          "\", \"retry\": 900, \"serial\": 2026121601}",
      "  record TXT " + s + " 3600 {\"texts\": [\"first text\", \"second text\"]}",
  };
  // The report in the document is the window's, line for line and with every
  // control byte as its picture (of the AAAA address 2001:db8::1, listed
  // raw); the one byte that is not UTF-8 is U+FFFD there, as on the screen.
  for (std::string line : window) {
    if (const auto at = line.find('\xB8'); at != std::string::npos) line.replace(at, 1, "\uFFFD");
    expected.push_back("report " + line);
  }
  std::vector<std::string> summary = JsonSummary(S, json.Out);
  EXPECT_EQ(Joined(Masked(summary)), Joined(Masked(expected)));
  // chronyd on loopback serves this machine's clock: the round trip is above
  // zero and below a millisecond, the offset within half of it, both with
  // the digits below the millisecond.
  std::smatch offset, roundTrip;
  ASSERT_TRUE(
      std::regex_search(json.Out, offset, std::regex("\"offset_seconds\": (-?[0-9]\\.[0-9]+)")));
  ASSERT_TRUE(std::regex_search(json.Out, roundTrip,
                                std::regex("\"round_trip_seconds\": ([0-9]\\.[0-9]+)")));
  const double rt = std::stod(roundTrip[1]);
  EXPECT_GT(rt, 0.0);
  EXPECT_LT(rt, 0.001);
  EXPECT_LE(std::fabs(std::stod(offset[1])), rt / 2 + 2e-6);
  // And what it says of itself: its local clock at stratum 8.
  EXPECT_TRUE(std::regex_search(json.Out, std::regex("\"stratum\": 8, \"leap_indicator\": 0, ")))
      << json.Out;
  EXPECT_TRUE(std::regex_search(
      json.Out, std::regex("\"reference_id\": \"[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\", "
                           "\"kiss_code\": null, \"precision\": -[0-9]+, \"poll\": -?[0-9]+")))
      << json.Out;

  const Ran plugin = RunCheck(S, {"--ini", ini, "--format", "plugin", "centrex"});
  EXPECT_EQ(plugin.Status, 0);
  const std::vector<std::string> lines = Lines(plugin.Out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(
          "TOLVANE OK - 3 of 3 checks answered \\| 'tftp 127\\.0\\.0\\.21 time'=[0-9.]+s;;;0 "
          "'tftp 127\\.0\\.0\\.21 size'=" +
          std::to_string(file.size() + 80) +
          "B;;;0 'tftp 127\\.0\\.0\\.21 rate_bytes_per_second'=[0-9.]+;;;0 "
          "'ntp 127\\.0\\.0\\.22 time'=[0-9.]+s;;;0 "
          "'ntp 127\\.0\\.0\\.22 offset'=-?[0-9.]+s "
          "'ntp 127\\.0\\.0\\.22 root_distance'=[0-9.]+s;;;0 "
          "'ntp 127\\.0\\.0\\.22 stratum'=[0-9]+;;;0 "
          "'dns 127\\.0\\.0\\.23 time'=[0-9.]+s;;;0 'dns 127\\.0\\.0\\.23 records'=7;;;0 "
          "'dns 127\\.0\\.0\\.23 soa_serial'=2026121601;;;0")))
      << lines[0];
  // The long output: the report's lines, then the file's digest.
  std::vector<std::string> longOutput = Visible(window);
  longOutput.push_back("SHA-256 of the file from 127.0.0.21: " + Sha256Hex(Crlf(Lines(file))));
  EXPECT_EQ(Joined(Masked({lines.begin() + 1, lines.end()})), Joined(Masked(longOutput)));

  // The file as expected, in either case of hex digits, and the NTP offset
  // within its thresholds, which the performance data carry: OK. Another
  // file is CRITICAL.
  std::string upper = Sha256Hex(Crlf(Lines(file)));
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  const Ran asExpected = RunCheck(S, {"--ini", ini, "--format", "plugin", "--expect-sha256", upper,
                                      "-w", "0.5", "-c", "1", "centrex"});
  EXPECT_EQ(asExpected.Status, 0) << asExpected.Out;
  EXPECT_NE(asExpected.Out.find("'ntp 127.0.0.22 offset'="), std::string::npos);
  EXPECT_TRUE(std::regex_search(asExpected.Out, std::regex("offset'=-?[0-9.]+s;0\\.5;1 ")))
      << asExpected.Out;
  const std::string other(64, '0');
  const Ran another =
      RunCheck(S, {"--ini", ini, "--format", "plugin", "--expect-sha256=" + other, "centrex"});
  EXPECT_EQ(another.Status, 2);
  EXPECT_EQ(Lines(another.Out)
                .at(0)
                .rfind("TOLVANE CRITICAL - tftp 127.0.0.21: SHA-256 " +
                           Sha256Hex(Crlf(Lines(file))) + " is not the expected " + other + " | ",
                       0),
            0u)
      << another.Out;

  // Every check takes longer than no time at all: WARNING, and the
  // threshold in each time's performance data.
  const Ran slow =
      RunCheck(S, {"--ini", ini, "--format", "plugin", "--warning-time", "0", "centrex"});
  EXPECT_EQ(slow.Status, 1) << slow.Out;
  EXPECT_TRUE(std::regex_search(
      Lines(slow.Out).at(0),
      std::regex("^TOLVANE WARNING - tftp 127\\.0\\.0\\.21: time [0-9.e-]+ s > 0 s; ntp "
                 "127\\.0\\.0\\.22: time .*; dns 127\\.0\\.0\\.23: time .* \\| "
                 "'tftp 127\\.0\\.0\\.21 time'=[0-9.]+s;0;;0 ")))
      << slow.Out;

  // A TFTP check's time ends with its last acknowledgement, not after the
  // half second's wait for a repeat of the last block that follows it; its
  // rate is the file's bytes over that time.
  const Ran quick =
      RunCheck(S, {"--ini", ini, "--format", "plugin", "--warning-time", "0.4", "centrex"});
  EXPECT_EQ(quick.Status, 0) << quick.Out;
  EXPECT_TRUE(
      std::regex_search(Lines(quick.Out).at(0),
                        std::regex("'tftp 127\\.0\\.0\\.21 size'=4071B;;;0 "
                                   "'tftp 127\\.0\\.0\\.21 rate_bytes_per_second'=[0-9.e+]+;;;0 ")))
      << quick.Out;

  // Ranges as monitoring plugins write them, shown in the performance data
  // as given: an offset of about 0 is below 1:2, and every time is inside
  // @0:60.
  const Ran ranged = RunCheck(
      S, {"--ini", ini, "--format", "plugin", "-w", "1:2", "--critical-time", "@0:60", "centrex"});
  EXPECT_EQ(ranged.Status, 2) << ranged.Out;
  EXPECT_TRUE(std::regex_search(
      Lines(ranged.Out).at(0),
      std::regex("^TOLVANE CRITICAL - tftp 127\\.0\\.0\\.21: time [0-9.e-]+ s in @0:60; ntp "
                 "127\\.0\\.0\\.22: offset [0-9.e-]+ s < 1 s, time [0-9.e-]+ s in @0:60; .*"
                 "'ntp 127\\.0\\.0\\.22 time'=[0-9.]+s;;@0:60;0 "
                 "'ntp 127\\.0\\.0\\.22 offset'=-?[0-9.e-]+s;1:2[; ]")))
      << ranged.Out;
  // The time server's own state against its thresholds: chronyd's local
  // clock is stratum 8 at no root distance; and its offset of next to nothing
  // is 5 s from an expected -5 s.
  const Ran server = RunCheck(S, {"--ini", ini, "--format", "plugin", "--warning-stratum", "7",
                                  "--critical-root-distance=0", "-o", "-5", "-c", "1", "centrex"});
  EXPECT_EQ(server.Status, 2) << server.Out;

  // The flags the administrator requires and forbids: named answers with
  // authority and offers no recursion.
  const Ran flags = RunCheck(S, {"--ini", ini, "--format", "plugin", "--dns-require-flags", "ra,aa",
                                 "--dns-forbid-flags=AA,tc", "centrex"});
  EXPECT_EQ(flags.Status, 2) << flags.Out;
  EXPECT_EQ(Lines(flags.Out).at(0).rfind(
                "TOLVANE CRITICAL - dns 127.0.0.23: flag aa set, flag ra not set | ", 0),
            0u)
      << flags.Out;
  EXPECT_TRUE(std::regex_search(
      Lines(server.Out).at(0),
      std::regex("^TOLVANE CRITICAL - ntp 127\\.0\\.0\\.22: offset from expected [45][0-9.]* s "
                 "> 1 s, stratum 8 > 7 \\| .*'ntp 127\\.0\\.0\\.22 offset'=-?[0-9.]+s "
                 "'ntp 127\\.0\\.0\\.22 root_distance'=[0-9.]+s;;0;0 "
                 "'ntp 127\\.0\\.0\\.22 stratum'=8;7;;0 ")))
      << server.Out;
}

TEST_F(CheckProgram, ASilentServerOrAMissingFileIsCritical) {
  TftpdProcess tftp(SiteFor("tftpd", "127.0.0.24", 69), {{"tst/other.txt", "x"}});
  SilentServer silentNtp("127.0.0.25", 123);
  SilentServer silentDns("127.0.0.25", 53);
  NamedProcess dns(SiteFor("named", "127.0.0.26", 53), {{kService, JsonRecordsZone()}}, false);
  // Connect: the TFTP server lacks the file, the NTP and the first DNS server
  // are silent, the second DNS server answers.
  const std::string ini = S.Ini(
      Crlf({"[centrex]", "ntp=127.0.0.29", "[connect]", "tftp=127.0.0.24",
            "tftpfile=tst/test_file_connect.txt", "ntp=127.0.0.25", "dns=127.0.0.25;127.0.0.26"}));
  const std::vector<std::string> window = WindowReport(ini, true);

  const Ran text = RunCheck(S, {"--ini", ini, "connect"});
  EXPECT_EQ(text.Status, 2);
  EXPECT_EQ(text.Err, "");
  EXPECT_EQ(Joined(Masked(Lines(text.Out))), Joined(Masked(Visible(window))));
  ASSERT_GE(window.size(), 8u);
  EXPECT_EQ(window[1], "Checking 127.0.0.24 ... Error");
  EXPECT_EQ(window[4], "Checking date and time on NTP 127.0.0.25 ... Error");
  EXPECT_EQ(window[8], "Error TimedOut");

  const Ran plugin = RunCheck(S, {"--ini", ini, "--format", "plugin", "connect"});
  EXPECT_EQ(plugin.Status, 2);
  EXPECT_TRUE(
      std::regex_match(Lines(plugin.Out).at(0),
                       std::regex("TOLVANE CRITICAL - tftp 127\\.0\\.0\\.24: file not found"
                                  "; ntp 127\\.0\\.0\\.25: no answer; dns 127\\.0\\.0\\.25: "
                                  "no answer: TimedOut \\| .*'dns 127\\.0\\.0\\.26 records'=7;;;0 "
                                  "'dns 127\\.0\\.0\\.26 soa_serial'=2026121601;;;0")))
      << plugin.Out;

  const Ran json = RunCheck(S, {"--ini", ini, "--format", "json", "connect"});
  EXPECT_EQ(json.Status, 2);
  const auto summary = JsonSummary(S, json.Out);
  ASSERT_GE(summary.size(), 6u);
  EXPECT_EQ(summary[0], "status CRITICAL 2 connect");
  EXPECT_EQ(summary[2],
            "tftp 127.0.0.24 failed error=File not found CRITICAL (file not found) size 0 sha256 "
            "None fault file_not_found");
  EXPECT_EQ(summary[3],
            "ntp 127.0.0.25 failed error=no answer CRITICAL (no answer) no time rejected no reply "
            "clock=not set (not asked)");
  EXPECT_EQ(summary[4],
            "dns 127.0.0.25 failed error=TimedOut CRITICAL (no answer: TimedOut) query " +
                kService + " no_answer rcode None flags None");
  EXPECT_EQ(summary[5],
            "dns 127.0.0.26 answered error=None OK query " + kService + " full rcode 0 flags aa");
}

// A time limit (-t) as a monitoring engine's own would cut the run: the wait
// under way ends at once, the status line says where the time ran out and
// what was found by then, and only the checks that ended are measured. The
// state is UNKNOWN, or CRITICAL when asked for or when a check that ended is.
TEST_F(CheckProgram, ATimeLimitStopsTheRunWithWhatItFoundSoFar) {
  TftpdProcess tftp(SiteFor("tftpd", "127.0.0.24", 69), {{"tst/file.txt", "x"}});
  SilentServer silentNtp("127.0.0.25", 123);
  SilentServer silentDns("127.0.0.25", 53);
  // Without a limit: 2 s for the NTP server and 4 s for the DNS server.
  const std::string ini = S.Ini(Crlf(
      {"[centrex]", "tftp=127.0.0.24", "tftpfile=tst/file.txt", "ntp=127.0.0.25", "dns=127.0.0.25",
       "[connect]", "tftp=127.0.0.24", "tftpfile=tst/none.txt", "ntp=127.0.0.25"}));
  const auto started = std::chrono::steady_clock::now();
  const Ran plugin = RunCheck(S, {"--ini", ini, "--format", "plugin", "-t", "1", "centrex"});
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(plugin.Status, 3) << plugin.Out << plugin.Err;
  EXPECT_TRUE(
      std::regex_match(Lines(plugin.Out).at(0),
                       std::regex("TOLVANE UNKNOWN - timed out after 1 s in ntp "
                                  "127\\.0\\.0\\.25 \\| 'tftp 127\\.0\\.0\\.24 "
                                  "time'=[0-9.e-]+s;;;0 'tftp 127\\.0\\.0\\.24 size'=1B;;;0 'tftp "
                                  "127\\.0\\.0\\.24 rate_bytes_per_second'=[0-9.e+]+;;;0")))
      << plugin.Out;
  EXPECT_EQ(plugin.Err, "tolvane-check: timed out after 1 s\n");
  EXPECT_LT(took, 4.0) << "the NTP wait went on after the limit";

  const Ran critical = RunCheck(
      S, {"--ini", ini, "--format=plugin", "--timeout=1", "--timeout-critical", "centrex"});
  EXPECT_EQ(critical.Status, 2);
  EXPECT_EQ(Lines(critical.Out).at(0).rfind("TOLVANE CRITICAL - timed out after 1 s in ntp ", 0),
            0u)
      << critical.Out;

  // A fault found before the limit stays CRITICAL.
  const Ran found = RunCheck(S, {"--ini", ini, "--format", "plugin", "-t", "0.5", "connect"});
  EXPECT_EQ(found.Status, 2);
  EXPECT_EQ(Lines(found.Out).at(0).rfind(
                "TOLVANE CRITICAL - timed out after 0.5 s in ntp 127.0.0.25; tftp 127.0.0.24: "
                "file not found |",
                0),
            0u)
      << found.Out;

  const Ran json = RunCheck(S, {"--ini", ini, "--format", "json", "-t", "1", "centrex"});
  EXPECT_EQ(json.Status, 3);
  const auto summary = JsonSummary(S, json.Out);
  ASSERT_GE(summary.size(), 4u);
  EXPECT_EQ(summary[0], "status UNKNOWN 3 centrex");
  EXPECT_EQ(summary[1], "run_error None timed_out_after 1");
  EXPECT_EQ(summary[3].rfind("ntp 127.0.0.25 failed error=stopped CRITICAL (stopped)", 0), 0u)
      << summary[3];

  // -vvv tells each check on standard error; -V is --version.
  const Ran verbose = RunCheck(S, {"--ini", ini, "-vvv", "-t", "1", "centrex"});
  EXPECT_EQ(Lines(verbose.Err).at(0),
            "tolvane-check: INI " + ini + ", profile centrex, time limit 1 s");
  EXPECT_EQ(Lines(verbose.Err).at(1), "tolvane-check: check 1 of 3: tftp 127.0.0.24");
  EXPECT_EQ(Lines(verbose.Err).at(3), "tolvane-check: check 2 of 3: ntp 127.0.0.25");
  EXPECT_TRUE(std::regex_match(
      Lines(verbose.Err).at(4),
      std::regex("tolvane-check: ntp 127\\.0\\.0\\.25 failed \\(stopped\\) in 0\\.[0-9]{3} s")))
      << verbose.Err;
  // -vv tells the settings that change what the checks do.
  const Ran settings =
      RunCheck(S, {"--ini", ini, "-vv", "-t", "1", "-4", "--dns-tcp-fallback", "centrex"});
  EXPECT_EQ(Lines(settings.Err).at(0),
            "tolvane-check: INI " + ini +
                ", profile centrex, time limit 1 s, IPv4 only, a truncated DNS answer asked "
                "again over TCP");
  EXPECT_EQ(RunCheck(S, {"-V"}).Out, RunCheck(S, {"--version"}).Out);
}

// Real named tells the two refusals apart: a name its zone lacks is
// NXDOMAIN, a zone that allows no query REFUSED. Both are CRITICAL, and the
// status line and the JSON say which.
TEST_F(CheckProgram, NxDomainAndRefusedFromRealNamedAreCritical) {
  // The service name's parent, without the name itself.
  const std::string parent = kService.substr(kService.find('.') + 1);
  NamedProcess nx(SiteFor("named", "127.0.0.21", 53),
                  {{parent, ZoneFile(parent, "ns1", "127.0.0.21", 1, {})}}, false);
  // Its first zone answers, so that the start-up can see it ready.
  NamedProcess refusing(SiteFor("named", "127.0.0.22", 53),
                        {{"ready.test", ZoneFile("ready.test", "ns1", "127.0.0.22", 1, {})},
                         {kService, ZoneFile(kService, "ns1", "127.0.0.22", 1, {}), true}},
                        false);
  const std::string ini = S.Ini(Crlf({"[centrex]", "dns=127.0.0.21;127.0.0.22"}));
  const std::vector<std::string> window = WindowReport(ini);

  const Ran plugin = RunCheck(S, {"--ini", ini, "--format", "plugin", "centrex"});
  EXPECT_EQ(plugin.Status, 2);
  const std::vector<std::string> lines = Lines(plugin.Out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].substr(0, lines[0].find(" | ")),
            "TOLVANE CRITICAL - dns 127.0.0.21: NXDOMAIN; dns 127.0.0.22: REFUSED");
  EXPECT_EQ(Joined({lines.begin() + 1, lines.end()}), Joined(Visible(window)));

  const Ran json = RunCheck(S, {"--ini", ini, "--format", "json", "centrex"});
  const auto summary = JsonSummary(S, json.Out);
  ASSERT_GE(summary.size(), 4u);
  EXPECT_EQ(summary[2],
            "dns 127.0.0.21 failed error=DNS Server Reports Query Name Error CRITICAL "
            "(NXDOMAIN) query " +
                kService + " nxdomain rcode 3 flags aa");
  EXPECT_EQ(summary[3],
            "dns 127.0.0.22 failed error=DNS Server Reports Query Refused Error "
            "CRITICAL (REFUSED) query " +
                kService + " refused rcode 5 flags -");
}

// The family and address each check used, as the JSON gives them: "kind
// server family address error" per check, read by Python's parser.
std::vector<std::string> JsonAddresses(const Scratch& scratch, const std::string& json) {
  WriteFile(scratch.Dir + "/family.json", json);
  const std::string command =
      "python3 -c " +
      Quote(
          "import json,sys\n"
          "for c in json.load(open(sys.argv[1]))['checks']:\n"
          "    print(c['kind'], c['server'], c['family'], c['address'], c['error'], "
          "c['status'])") +
      " " + Quote(scratch.Dir + "/family.json") + " >" + Quote(scratch.Dir + "/addresses") +
      " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(scratch.Dir + "/addresses") << json;
  return Lines(ReadFile(scratch.Dir + "/addresses"));
}

// -4 and -6 hold for every check of the run: a server without an address of
// that family is that check's failure, and the rest of the run goes on.
TEST_F(CheckProgram, AnAddressFamilyInsistedOnHoldsForEveryCheck) {
  NamedProcess named(SiteFor("named", "::1", 53),
                     {{kService, ZoneFile(kService, "ns1", "127.0.0.23", 1, {})}});
  const std::string ini = S.Ini(Crlf({"[centrex]", "dns=::1;127.0.0.23"}));

  // No family asked for: each server in its own.
  const Ran any = RunCheck(S, {"--ini", ini, "--format", "json", "--", "centrex"});
  EXPECT_EQ(JsonAddresses(S, any.Out)[0], "dns ::1 ipv6 ::1 None OK");

  const Ran six = RunCheck(S, {"--ini", ini, "--format", "json", "-6", "centrex"});
  EXPECT_EQ(six.Status, 2) << six.Err;
  EXPECT_EQ(
      Joined(JsonAddresses(S, six.Out)),
      Joined({"dns ::1 ipv6 ::1 None OK", "dns 127.0.0.23 None None no IPv6 address CRITICAL"}));
  // The NTP check too, whose second exchange would otherwise end the run.
  const std::string v4 =
      S.Ini(Crlf({"[centrex]", "tftp=127.0.0.24", "tftpfile=x.txt", "ntp=127.0.0.25", "dns=::1"}),
            "four.ini");
  const Ran mixed = RunCheck(S, {"--ini", v4, "--format", "json", "-6", "centrex"});
  EXPECT_EQ(mixed.Status, 2) << mixed.Err;
  EXPECT_EQ(
      Joined(JsonAddresses(S, mixed.Out)),
      Joined({"tftp 127.0.0.24 None None no IPv6 address CRITICAL",
              "ntp 127.0.0.25 None None no IPv6 address CRITICAL", "dns ::1 ipv6 ::1 None OK"}));
  EXPECT_NE(mixed.Out.find("\"run_error\": null"), std::string::npos) << mixed.Out;
  const Ran plugin = RunCheck(S, {"--ini", ini, "--format", "plugin", "--ipv6", "centrex"});
  EXPECT_EQ(plugin.Status, 2);
  EXPECT_NE(plugin.Out.find("Error no IPv6 address\n"), std::string::npos) << plugin.Out;

  const std::string only6 = S.Ini(Crlf({"[centrex]", "dns=::1"}), "six.ini");
  const Ran four = RunCheck(S, {"--ini", only6, "--format", "json", "-4", "centrex"});
  EXPECT_EQ(four.Status, 2) << four.Err;
  EXPECT_EQ(Joined(JsonAddresses(S, four.Out)),
            Joined({"dns ::1 None None no IPv4 address CRITICAL"}));

  // A run an error ended still says where the check it broke off went.
  const std::string unreachable = S.Ini(Crlf({"[centrex]", "ntp=::1"}), "ended.ini");
  const Ran ended = RunCheck(S, {"--ini", unreachable, "--format", "json", "centrex"});
  EXPECT_EQ(ended.Status, 2) << ended.Err;
  EXPECT_EQ(JsonAddresses(S, ended.Out).at(0), "ntp ::1 ipv6 ::1 Socket Error # 10054")
      << ended.Out;
}

// An answer too large for a datagram (named sets TC over UDP): truncated,
// WARNING, as the window reports it, unless --dns-tcp-fallback asks again
// over TCP, which gives it whole (full, OK), the JSON saying which transport
// gave the verdict and the report saying that it asked again.
TEST_F(CheckProgram, DnsTcpFallbackGivesATruncatedAnswerWhole) {
  std::vector<std::string> many;
  for (int i = 0; i < 16; ++i)
    many.push_back("@ IN TXT \"record " + std::to_string(100 + i) +
                   " of a set too large for one datagram\"");
  NamedProcess named(SiteFor("named", "127.0.0.23", 53),
                     {{kService, ZoneFile(kService, "ns1", "127.0.0.23", 7, many)}}, false);
  const std::string ini = S.Ini(Crlf({"[centrex]", "dns=127.0.0.23"}));

  const Ran udp = RunCheck(S, {"--ini", ini, "--format", "json", "centrex"});
  EXPECT_EQ(udp.Status, 1) << udp.Err;
  auto summary = JsonSummary(S, udp.Out);
  ASSERT_GE(summary.size(), 3u);
  EXPECT_EQ(summary[2].substr(0, summary[2].find(" rcode")),
            "dns 127.0.0.23 answered error=None WARNING (truncated answer (TC)) query " + kService +
                " truncated");

  const Ran tcp = RunCheck(S, {"--ini", ini, "--format", "json", "--dns-tcp-fallback", "centrex"});
  EXPECT_EQ(tcp.Status, 0) << tcp.Err;
  summary = JsonSummary(S, tcp.Out);
  ASSERT_GE(summary.size(), 3u);
  EXPECT_EQ(summary[2], "dns 127.0.0.23 answered error=None OK query " + kService +
                            " full over tcp rcode 0 "
                            "flags aa");
  EXPECT_EQ(
      std::count_if(summary.begin(), summary.end(),
                    [](const std::string& line) { return line.rfind("  record TXT", 0) == 0; }),
      16);
  EXPECT_NE(std::find(summary.begin(), summary.end(),
                      "report Truncated answer (TC), asking again over TCP"),
            summary.end());

  // The plugin's performance data keeps its names: all the records counted.
  const Ran plugin =
      RunCheck(S, {"--ini", ini, "--format", "plugin", "--dns-tcp-fallback", "centrex"});
  EXPECT_EQ(plugin.Status, 0) << plugin.Err;
  EXPECT_NE(plugin.Out.find("'dns 127.0.0.23 records'=18;;;0"), std::string::npos) << plugin.Out;
}

// What a server sends and what the INI names reach a terminal and a
// monitoring system only visibly: a TXT record that carries its own
// performance data, an AAAA record listed raw whose bytes hold a "|", a line
// feed, a carriage return and ESC, and a server name with a "|", quotes, "="
// and ESC.
TEST_F(CheckProgram, ServerTextReachesTheOutputOnlyVisibly) {
  NamedProcess dns(
      SiteFor("named", "127.0.0.28", 53),
      {{kService, ZoneFile(kService, "ns1", "127.0.0.28", 1,
                           {"@ IN TXT \"pipe|here perf=1\"", "@ IN AAAA 7c0a:0d1b:ff00::7c"})}},
      false);
  // The TFTP server's name fails its lookup (it holds a blank) without
  // asking a name server: an Error line that carries the name.
  const std::string ini =
      S.Ini(Crlf({"[centrex]", "tftp=bad host|'x'=1\x1B[2J", "tftpfile=f", "dns=127.0.0.28"}));
  const std::vector<std::string> window = WindowReport(ini);

  const Ran text = RunCheck(S, {"--ini", ini, "centrex"});
  EXPECT_EQ(text.Status, 2) << text.Err;
  EXPECT_EQ(Joined(Masked(Lines(text.Out))), Joined(Masked(Visible(window))));
  EXPECT_NE(text.Out.find("\npipe|here perf=1\n"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("Checking bad host|'x'=1␛[2J ... Error"), std::string::npos);

  const Ran plugin = RunCheck(S, {"--ini", ini, "--format", "plugin", "centrex"});
  EXPECT_EQ(plugin.Status, 2) << plugin.Err;
  const std::vector<std::string> lines = Lines(plugin.Out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex("TOLVANE CRITICAL - tftp bad host¦'x'=1␛\\[2J: [^|]+ \\| "
                           "'tftp bad host__x__1␛\\[2J time'=[0-9.]+s;;;0 "
                           "'tftp bad host__x__1␛\\[2J size'=0B;;;0 "
                           "'dns 127\\.0\\.0\\.28 time'=[0-9.]+s;;;0 'dns 127\\.0\\.0\\.28 "
                           "records'=4;;;0 'dns 127\\.0\\.0\\.28 soa_serial'=1;;;0")))
      << lines[0];
  std::vector<std::string> expected = Visible(window);
  for (std::string& line : expected)
    for (std::size_t at; (at = line.find('|')) != std::string::npos;) line.replace(at, 1, "¦");
  EXPECT_EQ(Joined(Masked({lines.begin() + 1, lines.end()})), Joined(Masked(expected)));
  EXPECT_NE(plugin.Out.find("\npipe¦here perf=1\n"), std::string::npos) << plugin.Out;
  // No byte below a blank but the line ends, in either output.
  for (const std::string* out : {&text.Out, &plugin.Out})
    EXPECT_EQ(
        std::count_if(out->begin(), out->end(),
                      [](char c) { return c != '\n' && static_cast<unsigned char>(c) < 0x20; }),
        0)
        << *out;
}

// A server writes no line of the report that a monitoring system reads: an
// NS name that forges the TFTP check's success after its line breaks, a TXT
// text that forges a CRITICAL line. The TFTP server is not there, so the
// status line says CRITICAL for it, and the report must show its Error line
// and no OK. The JSON's record fields keep the server's bytes exactly.
TEST_F(CheckProgram, AServersLineBreaksWriteNoLineOfTheReport) {
  NamedProcess dns(
      SiteFor("named", "127.0.0.24", 53),
      {{kService,
        ZoneFile(kService, "ns1", "127.0.0.24", 1,
                 {"@ IN NS ns1\\013\\010Checking\\032127\\.0\\.0\\.27\\032\\.\\.\\.\\032OK"
                  "\\010Filesize=2071.",
                  "@ IN TXT \"fake\\013\\010CRITICAL fake\""})}},
      false);
  const std::string ini =
      S.Ini(Crlf({"[centrex]", "tftp=127.0.0.27", "tftpfile=f", "dns=127.0.0.24"}));
  const std::vector<std::string> window = WindowReport(ini);
  const std::string forgedName = "ns1␍␊Checking 127.0.0.27 ... OK␊Filesize=2071";
  const std::vector<std::string> forged = {"Checking 127.0.0.27 ... OK", "Filesize=2071",
                                           "CRITICAL fake"};
  const auto expectOurLines = [&](const std::vector<std::string>& report) {
    for (const std::string& line : forged)
      EXPECT_EQ(std::count(report.begin(), report.end(), line), 0) << line;
    EXPECT_EQ(std::count(report.begin(), report.end(), "Checking 127.0.0.27 ... Error"), 1);
    EXPECT_EQ(std::count(report.begin(), report.end(), "NS: " + forgedName), 1);
    EXPECT_EQ(std::count(report.begin(), report.end(), "fake␍␊CRITICAL fake"), 1);
  };
  expectOurLines(window);

  const Ran text = RunCheck(S, {"--ini", ini, "centrex"});
  EXPECT_EQ(text.Status, 2) << text.Err;
  // The window's lines, though named lists the two NS records in either
  // order from one answer to the next.
  const auto sorted = [](std::vector<std::string> lines) {
    lines = Masked(std::move(lines));
    std::sort(lines.begin(), lines.end());
    return Joined(lines);
  };
  EXPECT_EQ(sorted(Lines(text.Out)), sorted(Visible(window)));
  expectOurLines(Lines(text.Out));

  const Ran plugin = RunCheck(S, {"--ini", ini, "--format", "plugin", "centrex"});
  EXPECT_EQ(plugin.Status, 2) << plugin.Err;
  const std::vector<std::string> lines = Lines(plugin.Out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("TOLVANE CRITICAL - tftp 127.0.0.27: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(0, lines[0].find(" | ")).find("dns"), std::string::npos) << lines[0];
  expectOurLines({lines.begin() + 1, lines.end()});

  const Ran json = RunCheck(S, {"--ini", ini, "--format", "json", "centrex"});
  const std::vector<std::string> summary = JsonSummary(S, json.Out);
  const auto has = [&summary](const std::string& line) {
    return std::count(summary.begin(), summary.end(), line) == 1;
  };
  EXPECT_TRUE(has("  record NS " + kService +
                  " 3600 {\"host\": \"ns1\\r\\nChecking 127.0.0.27 ... OK\\nFilesize=2071\"}"))
      << Joined(summary);
  EXPECT_TRUE(has("  record TXT " + kService + " 3600 {\"texts\": [\"fake\\r\\nCRITICAL fake\"]}"))
      << Joined(summary);
  EXPECT_TRUE(has("report NS: " + forgedName)) << Joined(summary);
  EXPECT_FALSE(has("report Checking 127.0.0.27 ... OK")) << Joined(summary);
}

// A report that went nowhere is no report: standard output full or closed
// is status 3 with a message, whatever the run found.
TEST_F(CheckProgram, AnOutputThatCannotBeWrittenExitsWithThree) {
  const std::string ini = S.Ini(Crlf({"[centrex]", "ntp=bad host"}));  // status 2 when written
  const struct {
    std::vector<std::string> args;
    std::string output;
    std::string reason;
  } cases[] = {
      {{"--version"}, ">/dev/full", "No space left on device"},
      {{"--help"}, ">&-", "Bad file descriptor"},
      {{"--ini", ini, "centrex"}, ">/dev/full", "No space left on device"},
      {{"--ini", ini, "--format", "plugin", "centrex"}, ">&-", "Bad file descriptor"},
      {{"--ini", ini, "--format", "json", "centrex"}, ">/dev/full", "No space left on device"},
  };
  for (const auto& c : cases) {
    std::string call;
    for (const std::string& a : c.args) call += " " + a;
    SCOPED_TRACE("tolvane-check" + call + " " + c.output);
    const Ran ran = RunCheck(S, c.args, TOLVANE_CHECK_PROGRAM, c.output);
    EXPECT_EQ(ran.Status, 3);
    EXPECT_NE(ran.Err.find("tolvane-check: cannot write to standard output: " + c.reason + "\n"),
              std::string::npos)
        << ran.Err;
  }
}

// The clock is set only with --set-clock, and the JSON says whether it was and
// why not. Seen through the clock seam: the run here uses a fake clock as the
// system's, so nothing can reach this machine's.
TEST_F(CheckProgram, TheClockIsSetOnlyWhenAskedToAndTheJsonSaysWhyNot) {
  ChronydProcess ntp(SiteFor("chronyd", "127.0.0.27", 123));
  SilentServer silent("127.0.0.28", 123);
  const std::string ini =
      S.Ini(Crlf({"[centrex]", "ntp=127.0.0.27", "[connect]", "ntp=127.0.0.28"}));
  FakeClock clock;
  clock.NowValue = TSystemClock().Now();
  clock.Running = true;
  ScopedClock useClock(clock);
  const struct {
    const char* Profile;
    bool SetClock;
    bool SystemAccepts;
    std::size_t SetCalls;
    bool Set;
    std::string Reason;
    std::string ErrorMessage;
  } cases[] = {
      {"centrex", false, true, 0, false, ClockReason::NotAsked, ""},
      {"centrex", true, true, 1, true, "", ""},
      {"centrex", true, false, 1, false, ClockReason::SystemRefused, "Operation not permitted"},
      {"connect", true, true, 0, false, ClockReason::NoTime, ""},
      {"connect", false, true, 0, false, ClockReason::NotAsked, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Profile) + (c.SetClock ? " --set-clock" : "") +
                 (c.SystemAccepts ? "" : ", refused"));
    clock.SetCalls.clear();
    clock.AcceptSet = c.SystemAccepts;
    const THeadlessRun run = RunProfileHeadless(ini, c.Profile, c.SetClock);
    ASSERT_EQ(run.Findings.size(), 1u);
    EXPECT_EQ(clock.SetCalls.size(), c.SetCalls);
    const TClockSetting& setting = run.Findings[0].Of<TNtpFound>().ClockSetting;
    EXPECT_EQ(setting.Set, c.Set);
    EXPECT_EQ(setting.Reason, c.Reason);
    EXPECT_EQ(setting.ErrorMessage, c.ErrorMessage);
    EXPECT_EQ(&Clock(), &clock) << "the run leaves the process's clock alone";
  }
  // The program itself, with the option but without CAP_SYS_TIME: it asks
  // timedated, on the system bus the tests name (none). The report does not
  // say whether the clock was set; the JSON does.
  const Ran ran = RunCheck(S, {"--set-clock", "--ini", ini, "centrex"});
  EXPECT_EQ(ran.Status, 0) << ran.Err;
  EXPECT_EQ(
      Masked(Lines(ran.Out)),
      std::vector<std::string>(
          {"<time stamp>", "Checking date and time on NTP 127.0.0.27 <server time> ... OK", ""}));
  const Ran json = RunCheck(S, {"--set-clock", "--ini", ini, "--format", "json", "centrex"});
  EXPECT_EQ(json.Status, 0) << json.Err;
  const auto summary = JsonSummary(S, json.Out);
  ASSERT_GE(summary.size(), 3u);
  EXPECT_EQ(summary[2],
            "ntp 127.0.0.27 answered error=None OK time True clock=not set (no system bus) None: "
            "Not a directory");
}

}  // namespace
