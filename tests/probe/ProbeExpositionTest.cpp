// What a scrape's answer shows: nothing a server or the INI holds reaches the
// exposition raw.

#include <gtest/gtest.h>

#include "app/uMainDNS.h"
#include "check/ProbeExposition.h"

namespace {

TEST(ProbeMetrics, LabelValuesAreEscapedAndVisible) {
  const struct {
    std::string Bytes;
    std::string Label;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      // A line feed would end the sample and start one of the server's.
      {"x\"} 1\nprobe_success 1\n#", "x\\\"} 1\u240Aprobe_success 1\u240A#"},
      {"\x1B[2J", "\u241B[2J"},
      {"bad\xFF utf8", "bad\uFFFD utf8"},
  };
  for (const auto& c : cases) EXPECT_EQ(LabelValue(c.Bytes), c.Label) << c.Bytes;

  THeadlessRun run;
  // A check that failed, under a server name that would say otherwise.
  TDnsFound refused;
  refused.Verdict = TDnsVerdict::Refused;
  refused.Records.resize(2);
  run.Findings.emplace_back(DnsCheckKind, "x\"} 1\nprobe_success 1", refused);
  run.Findings.back().Answered = false;
  run.Findings.back().Seconds = 0.5;
  const std::string text = ProbeMetrics(run, 0.5);
  EXPECT_EQ(text.find("\nprobe_success 1"), std::string::npos) << text;
  EXPECT_NE(text.find("tolvane_dns_records{check=\"dns\",server=\"x\\\"} 1\u240Aprobe_success "
                      "1\",family=\"\",verdict=\"refused\"} 2\n"),
            std::string::npos)
      << text;
}

}  // namespace
