// What the Linux program and the Windows program under Wine are both tried
// with, step by step, whichever harness started them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/program/ProgramExpected.h"
#include "support/program/ProgramHarness.h"
#include "support/servers/TestServers.h"

namespace e2e {

// What every whole-program test needs first: the test's own network
// namespace (the servers take the standard ports there), the service host
// name the DNS server must answer for, and an X server. A failed test says
// where its copied texts, screenshots and logs are.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  XServer X;  // first: the program, Wine's processes too, open its display
};

// The INI file the first start wrote: its lines. Every line must end in
// CR LF, as on Windows; a failure of the test otherwise.
std::vector<std::string> IniLines(const std::string& path);

// The centrex profile's three servers, real and answering: in.tftpd with
// the profile's file on 127.0.0.11, chronyd on 127.0.0.12, named with the
// service zone on 127.0.0.13, each on its standard port. The connect profile
// of Ini names an address where nothing answers: a run that walked it would
// show Error lines.
struct CentrexServers {
  CentrexServers();
  // The report of a centrex run against them; stamp and zeroDate: the time
  // stamp's pattern and the zero date in the program's locale.
  std::vector<Expect> Report(const std::string& stamp, const std::string& zeroDate) const;

  const std::string File;  // three blocks of up to 1400 bytes
  const std::string Ini;
  TftpdProcess Tftp;
  ChronydProcess Ntp;
  NamedProcess Dns;
};

// The names the system's host lookup knows while the guard lives: named on
// 127.0.0.40 serves the zone tolvane.test, whose name v4 has an IPv4
// address only (127.0.0.43) and v6 an IPv6 address only (fd00:7e57::2), and
// the lookup of this process and every program it starts asks that server
// alone (ResolverFile).
struct LookupNames {
  LookupNames();
  static inline const std::string kIPv4Only = "v4.tolvane.test";
  static inline const std::string kIPv6Only = "v6.tolvane.test";
  NamedProcess Dns;
  ResolverFile Resolver;
};

// One address family's servers, the same in both: in.tftpd with the centrex
// file, chronyd and named with the service zone on each of three addresses,
// and the three texts a profile names them by. IPv6: ::1, [fd00:7e57::1]
// (in brackets) and LookupNames' AAAA-only name for fd00:7e57::2; IPv4:
// 127.0.0.41, 127.0.0.42 and the A-only name for 127.0.0.43. A run's report
// is one function of the server texts, so the two families' reports differ
// in nothing else.
struct FamilyServers {
  explicit FamilyServers(bool ipv6);
  // Run number run (0, 1, ...) of forms forms: its centrex profile names
  // the TFTP, NTP and DNS server by Texts[run], Texts[run + 1] and
  // Texts[run + 2] (modulo forms), so that over forms runs each kind meets
  // each form; and the report of that run.
  std::string Ini(int run, int forms) const;
  std::vector<Expect> Report(int run, int forms, const std::string& stamp,
                             const std::string& zeroDate) const;

  const std::string File;
  std::vector<std::string> Texts;
  std::vector<std::unique_ptr<TestServer>> Servers;

 private:
  // The text that names kind's server (0 TFTP, 1 NTP, 2 DNS) in that run.
  const std::string& Text(int run, int forms, int kind) const;
};

// Each family's runs on program, IPv4's first: for each run, the INI is
// written afresh beside the program, Start pressed, and the report compared
// with FamilyServers::Report for that family's texts. forms: 3 with the
// names, 2 for the literals alone.
void EachFamilyGivesTheSameReport(DrivenProgram& program, int forms, const std::string& stamp,
                                  const std::string& zeroDate);

// With ntp=bad host in the centrex profile: Start ends in the error box,
// whose copied text is the message; after Return the report holds the NTP
// Error line only, and the program goes on (the help, another run, another
// box). stamp: the time stamp's pattern in this program's locale.
void UnresolvableNtpHostEndsTheRunInTheErrorBox(DrivenProgram& program, const std::string& stamp,
                                                const std::string& screenshot);

}  // namespace e2e
