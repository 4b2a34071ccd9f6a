// What the Linux program and the Windows program under Wine are both tried
// with, step by step, whichever harness started them.
#pragma once

#include <gtest/gtest.h>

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

// With ntp=bad host in the centrex profile: Start ends in the error box,
// whose copied text is the message; after Return the report holds the NTP
// Error line only, and the program goes on (the help, another run, another
// box). stamp: the time stamp's pattern in this program's locale.
void UnresolvableNtpHostEndsTheRunInTheErrorBox(DrivenProgram& program, const std::string& stamp,
                                                const std::string& screenshot);

}  // namespace e2e
