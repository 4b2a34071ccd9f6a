// What the whole-program tests expect of the report, shared by the Linux
// program's tests and those of the Windows program under Wine: the lines of
// each check, for the files and the zone of ProgramZones.h.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/program/ProgramZones.h"

namespace e2e {

inline const std::string kHyphens(44, '-');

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
inline Expect Is(std::string text) { return {std::move(text), false, {}, false}; }
inline Expect Like(std::string pattern) { return {std::move(pattern), true, {}, false}; }
inline Expect Records(std::vector<std::vector<std::string>> blocks) {
  return {"", false, std::move(blocks), true};
}

inline std::string Show(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i)
    text += (i < 9 ? " " : "") + std::to_string(i + 1) + "|" + lines[i] + "\n";
  return text;
}

// A record block starts with its kind's label line.
inline bool StartsRecord(const std::string& line) {
  static const std::regex label(
      R"(^(A|NS): .*|^(NAME|PTR|MD|MF|MB|MG|MR|SOA|WKS|HINFO|MINFO|MX|TXT|\?):$)");
  return std::regex_match(line, label);
}

// Compares the report with what is expected, line by line; on a difference
// it says where and shows the whole report.
inline ::testing::AssertionResult ReportIs(const std::vector<std::string>& actual,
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

// What the report lists for the answer of that zone's server to a query of
// type ANY: the name's six records, all in the answer section (named adds no
// authority or additional records to an ANY answer).
inline std::vector<Expect> ServiceRecords(const std::string& server) {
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

inline std::vector<Expect> Concat(std::vector<std::vector<Expect>> parts) {
  std::vector<Expect> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The lines of a TFTP check that got the whole file; stamp: the pattern of
// DateTimeText in the program's locale.
inline std::vector<Expect> TftpOk(const std::string& stamp, const std::string& host,
                                  std::size_t size) {
  return {Like(stamp), Is("Checking " + host + " ... OK"), Is("Filesize=" + std::to_string(size)),
          Is("")};
}

// The lines of a TFTP and of an NTP check whose server never answered.
inline std::vector<Expect> TftpSilent(const std::string& stamp, const std::string& host) {
  return {Like(stamp), Is("Checking " + host + " ... Error"), Is("")};
}
inline std::vector<Expect> NtpSilent(const std::string& stamp, const std::string& host) {
  return {Like(stamp), Is("Checking date and time on NTP " + host + " ... Error"), Is("")};
}

// The report of a run whose TFTP, NTP and DNS servers (all host) are silent,
// stopped in the DNS wait.
inline std::vector<Expect> StoppedInTheDnsWait(const std::string& stamp, const std::string& host) {
  return Concat(
      {TftpSilent(stamp, host),
       NtpSilent(stamp, host),
       {Is("Check DNS " + host + " for " + kServiceHost), Is(kHyphens), Is("Stopped...")}});
}

// A pattern that matches text as it is: a server text may hold the dots of
// an IPv4 address or the brackets of an IPv6 one.
inline std::string Literally(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The OK line shows the server's time; chronyd serves this machine's own, so
// it must be a real time, never the zero DateTime (zeroDate: 30 December 1899
// as the locale writes it).
inline std::vector<Expect> NtpOk(const std::string& stamp, const std::string& zeroDate,
                                 const std::string& host) {
  return {Like(stamp),
          Like("Checking date and time on NTP " + Literally(host) + " (?!" + zeroDate + ")" +
               stamp + R"( \.\.\. OK)"),
          Is("")};
}

}  // namespace e2e
