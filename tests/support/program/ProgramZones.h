// What a whole program is given to work on, the same for the whole-program
// tests (Linux and Wine), tolvane-check's tests and the demo: INI text, the
// TFTP server's file and the DNS zones of the service host name. Without
// GoogleTest, which the demo does not link.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "support/servers/TestServers.h"

// The name the program's DNS checks ask for (the build's TOLVANE_SERVICE_HOST,
// as in src/app): every zone served to a whole program is this name's.
inline const std::string kServiceHost = TOLVANE_SERVICE_HOST;

// Lines as the program writes its INI, each ending in CR LF as on Windows.
inline std::string Crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A text file as a TFTP server keeps it. The report gives the size as the
// server sent it: in netascii mode every line end goes out as CR LF.
inline std::string TextFile(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i)
    text += "line " + std::to_string(i) + " of the operator's test file for the check\n";
  return text;
}
inline std::size_t NetasciiSize(const std::string& text) {
  return text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The zone of the whole-program tests, served from nsAddress: the service
// host name carries one record of each kind the report lists in its own
// way, and the SOA serial is the largest 32-bit number
// (ProgramExpected.h's ServiceRecords is what the report shows of it).
inline std::string ReportKindsZone(const std::string& nsAddress = "127.0.0.13") {
  const std::string& s = kServiceHost;
  return ZoneFile(s, "ns1", nsAddress, 4294967295u,
                  {"@ IN A 192.0.2.10", "@ IN MX 10 mail." + s + ".",
                   "@ IN TXT \"Tolvane end-to-end\" \"second text\"", "@ IN HINFO \"PC\" \"Linux\"",
                   "mail IN A 192.0.2.25"});
}
