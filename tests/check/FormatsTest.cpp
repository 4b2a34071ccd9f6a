// What a server or the INI put into a report reaches a terminal and a
// monitoring system only in the visible form: one line a line, no control
// byte, nothing that is not UTF-8, and in the plugin output no "|" but the
// one before the performance data. The JSON output keeps every byte's
// meaning (JsonTextTest.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/uMain.h"
#include "app/uMainDNS.h"
#include "app/uMainNTP.h"
#include "app/uMainTFTP.h"
#include "check/Formats.h"
#include "check/JsonText.h"
#include "check/ProbeExposition.h"
#include "platform/IniFiles.h"
#include "support/servers/ChildProcess.h"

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
  // A server name as the INI gives it.
  TCheckFound tftp(TftpCheckKind, "tftp|one", TTftpFound{0, "", TTftpFault::Other});
  tftp.Answered = false;
  tftp.Error = "Access denied\x1B[2J\xFF";
  tftp.Seconds = 0.5;
  TCheckFound ntp(NtpCheckKind, "ntp 'x'=1\x01", TNtpFound{});
  ntp.Answered = false;
  ntp.Error = "Socket Error # 10054\r\nConnection reset|by peer";
  ntp.Seconds = 0.25;
  TDnsFound answer;
  answer.Verdict = TDnsVerdict::Full;
  answer.Records.resize(2);
  TCheckFound dns(DnsCheckKind, "127.0.0.1", answer);
  dns.Seconds = 1;
  // A WARNING that ran first is named after the CRITICAL ones.
  TDnsFound minimal;
  minimal.Verdict = TDnsVerdict::MinimalAny;
  minimal.Records.resize(1);
  TCheckFound warning(DnsCheckKind, "127.0.0.2", minimal);
  warning.Seconds = 0.125;
  run.Findings = {warning, tftp, ntp, dns};
  run.RunError = "Socket Error # 11001\r\nHost \x1B[1mnot\x1B[0m found.";
  const std::vector<std::string> lines = Lines(PluginOutput(run));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "TOLVANE CRITICAL - tftp tftp\u00A6one: Access denied␛[2J\uFFFD; "
            "ntp ntp 'x'=1␁: Socket Error # 10054 / Connection reset\u00A6by peer; "
            "dns 127.0.0.2: minimal ANY answer (RFC 8482); "
            "run ended: Socket Error # 11001 / Host ␛[1mnot␛[0m found. | "
            "'dns 127.0.0.2 time'=0.125s;;;0 'dns 127.0.0.2 records'=1;;;0 "
            "'tftp tftp_one time'=0.5s;;;0 'tftp tftp_one size'=0B;;;0 "
            "'ntp ntp _x__1␁ time'=0.25s;;;0 'dns 127.0.0.1 time'=1s;;;0 "
            "'dns 127.0.0.1 records'=2;;;0");

  // Standard error gets the run's message one line a line, visible too.
  EXPECT_EQ(ErrorText(*run.RunError), "Socket Error # 11001\nHost ␛[1mnot␛[0m found.\n");
}

// A kind of check of this test's own, in its own lines and one row: the walk
// runs it for its key, and its finding reaches the JSON, the plugin output
// and the probe's metrics through what its row gives, no writer knowing it.
struct TGaugeFound {
  std::int64_t Widgets = 0;
  std::string Colour;
};

extern const TCheckKind kGaugeKind;

TKeyChecks PlanGauge(const TIniFile& ini, const std::string& section, const std::string& key) {
  TKeyChecks checks;
  checks.Values = {ini.ReadString(section, key, "")};
  checks.Servers = checks.Values;
  return checks;
}

void RunGauge(TForm1& form, const TKeyChecks& checks) {
  for (const std::string& server : checks.Servers) {
    TCheckFound found =
        form.BeginCheck(kGaugeKind, server, "Checking gauge...", TGaugeFound{3, "blue"});
    form.RichEdit1.Add("Gauge " + server + " ... OK");
    form.CheckDone(found);
  }
}

const TCheckKind kGaugeKind{
    .Key = "gauge",
    .Name = "gauge",
    .Plan = PlanGauge,
    .Run = RunGauge,
    .Fields =
        [](const TCheckFound& found) {
          const TGaugeFound& gauge = found.Of<TGaugeFound>();
          return TFields{{"widgets", TFieldValue::Integer(gauge.Widgets)},
                         {"colour", TFieldValue::Text(gauge.Colour)}};
        },
    .Measures =
        [](const TCheckFound& found, const TThresholds&) {
          TMeasure widgets;
          widgets.Name = "widgets";
          widgets.Value = static_cast<double>(found.Of<TGaugeFound>().Widgets);
          widgets.Help = "Widgets on the gauge.";
          widgets.Labels = {{"colour", found.Of<TGaugeFound>().Colour}};
          widgets.Minimum = 0;
          return std::vector<TMeasure>{widgets};
        },
    .Notes =
        [](const TCheckFound& found) {
          return std::vector<std::string>{"Gauge " + found.Server + " noted"};
        },
    .Judge =
        [](const TCheckFound& found, const TThresholds&, TCheckJudgement& judgement) {
          if (found.Of<TGaugeFound>().Widgets < 5) judgement.Worse(csWarning, "few widgets");
        },
};

struct ScopedKind {
  explicit ScopedKind(const TCheckKind& kind) : Kind(kind) { AddCheckKind(kind); }
  ~ScopedKind() { RemoveCheckKind(Kind); }
  const TCheckKind& Kind;
};

TEST(CheckKinds, AKindOfItsOwnReachesEveryOutputThroughItsRow) {
  const ScopedKind gauge(kGaugeKind);
  EXPECT_EQ(FindCheckKind("GAUGE"), &kGaugeKind);
  const std::string dir = MakeTempDir("tolvane-kinds");
  WriteFile(dir + "/site.ini", "[lab]\r\ngauge=g1\r\ntftpfile=x\r\n");
  THeadlessRun run = RunProfileHeadless(dir + "/site.ini", "lab", false);
  RemoveTree(dir);
  ASSERT_EQ(run.Findings.size(), 1u);
  run.Findings[0].Seconds = 0.25;
  // Where its request went, which every output names.
  run.Findings[0].Family = "ipv6";
  run.Findings[0].Address = "::1";
  EXPECT_EQ(run.Lines, std::vector<std::string>{"Gauge g1 ... OK"});

  const std::string json = JsonOutput(run, {"1", "site.ini", "lab"});
  EXPECT_NE(
      json.find("{\"kind\": \"gauge\", \"server\": \"g1\", \"outcome\": \"answered\", "
                "\"error\": null, \"seconds\": 0.25, \"family\": \"ipv6\", \"address\": \"::1\", "
                "\"status\": \"WARNING\", "
                "\"status_reason\": \"few widgets\", \"widgets\": 3, \"colour\": \"blue\"}"),
      std::string::npos)
      << json;

  EXPECT_EQ(Lines(PluginOutput(run)),
            (std::vector<std::string>{
                "TOLVANE WARNING - gauge g1: few widgets | 'gauge g1 time'=0.25s;;;0 "
                "'gauge g1 widgets'=3;;;0",
                "Gauge g1 ... OK", "Gauge g1 noted"}));

  const std::string metrics = ProbeMetrics(run, 0.5);
  for (const char* line :
       {"probe_success 1\n", "# HELP tolvane_gauge_widgets Widgets on the gauge.\n",
        "tolvane_gauge_widgets{check=\"gauge\",server=\"g1\",family=\"ipv6\",colour=\"blue\"} 3\n",
        "tolvane_check_success{check=\"gauge\",server=\"g1\",family=\"ipv6\"} 1\n"})
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
}

}  // namespace
