// What a server or the INI put into a report reaches a terminal and a
// monitoring system only in the visible form: one line a line, no control
// byte, nothing that is not UTF-8, and in the plugin output no "|" but the
// one before the performance data. The JSON output keeps every byte's
// meaning (JsonTextTest.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/Formats.h"
#include "check/JsonText.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  EXPECT_EQ(start, text.size()) << "the last line ends with a line feed";
  return lines;
}

TEST(CheckFormats, ReportLinesAreShownVisiblyOneLineEach) {
  const struct {
    const char* name;
    std::string line;
    std::string text;    // --format text
    std::string plugin;  // the same line in --format plugin's long output
  } cases[] = {
      {"plain", "A: 192.0.2.10", "A: 192.0.2.10", "A: 192.0.2.10"},
      {"Czech", "Kontrola času", "Kontrola času", "Kontrola času"},
      {"a TXT record with perfdata in it", "pipe|here perf=1", "pipe|here perf=1",
       "pipe\u00A6here perf=1"},
      // The raw bytes of an AAAA record: 7c0a:0d00:1b7f:...
      {"raw AAAA bytes", std::string("   |\n\r\0\x1B\x7F", 9), "   |␊␍␀␛␡", "   \u00A6␊␍␀␛␡"},
      {"a terminal's escape sequence and a byte that is not UTF-8", "Error\x1B]0;owned\x07\xFF",
       "Error␛]0;owned␇\uFFFD", "Error␛]0;owned␇\uFFFD"},
      {"cut short and overlong", "\xE2\x82x\xC0\xAF", "\uFFFDx\uFFFD\uFFFD", "\uFFFDx\uFFFD\uFFFD"},
      {"C1 control and line separator",
       "a\xC2\x85"
       "b\xE2\x80\xA8",
       "a\uFFFDb\uFFFD", "a\uFFFDb\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    THeadlessRun run;
    run.Lines = {c.line};
    EXPECT_EQ(TextOutput(run), c.text + "\n");
    const std::vector<std::string> plugin = Lines(PluginOutput(run));
    ASSERT_EQ(plugin.size(), 2u);
    EXPECT_EQ(plugin[1], c.plugin);
  }
}

TEST(CheckFormats, TheStatusLineAndItsLabelsCarryNoTextOfAServerRaw) {
  THeadlessRun run;
  TCheckFound tftp(TCheckKind::Tftp, "tftp|one");  // a server name as the INI gives it
  tftp.Answered = false;
  tftp.Error = "Access denied\x1B[2J\xFF";
  tftp.TftpFault = TTftpFault::Other;
  tftp.Seconds = 0.5;
  TCheckFound ntp(TCheckKind::Ntp, "ntp 'x'=1\x01");
  ntp.Answered = false;
  ntp.Error = "Socket Error # 10054\r\nConnection reset|by peer";
  ntp.Seconds = 0.25;
  TCheckFound dns(TCheckKind::Dns, "127.0.0.1");
  dns.Seconds = 1;
  dns.Verdict = TDnsVerdict::Full;
  dns.Records.resize(2);
  run.Findings = {tftp, ntp, dns};
  run.RunError = "Socket Error # 11001\r\nHost \x1B[1mnot\x1B[0m found.";
  const std::vector<std::string> lines = Lines(PluginOutput(run));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "TOLVANE CRITICAL - tftp tftp\u00A6one: Access denied␛[2J\uFFFD; "
            "ntp ntp 'x'=1␁: Socket Error # 10054 / Connection reset\u00A6by peer; "
            "run ended: Socket Error # 11001 / Host ␛[1mnot␛[0m found. | "
            "'tftp tftp_one time'=0.5s;;;0 'tftp tftp_one size'=0B;;;0 "
            "'ntp ntp _x__1␁ time'=0.25s;;;0 'dns 127.0.0.1 time'=1s;;;0 "
            "'dns 127.0.0.1 records'=2;;;0");

  // Standard error gets the run's message one line a line, visible too.
  EXPECT_EQ(ErrorText(*run.RunError), "Socket Error # 11001\nHost ␛[1mnot␛[0m found.\n");
}

}  // namespace
