// A real BIND 9 named for the tests (support/servers/TestServers.h): authoritative
// only, on 127.0.0.1 (or the address given, of either family) at a free high
// port, with everything it writes inside its own temp folder.
//
// tolvane.test (".test" is reserved for testing) holds at its apex SOA, NS,
// two A, MX, two TXT (one of two strings), HINFO, MINFO, AAAA and a record of
// an unknown TYPE; a CNAME at alias, and a PTR for 192.0.2.1 in the reverse
// zone of the documentation network. big.tolvane.test holds kBigTxtCount
// TXT records, more than a datagram without EDNS holds (512 bytes), so that
// named answers it over UDP with TC set. refused.test refuses every query.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/servers/TestServers.h"

// The TXT records of big.tolvane.test, and the text of the i-th (from 1).
inline constexpr int kBigTxtCount = 16;
inline std::string BigTxt(int i) {
  return "record " + std::to_string(100 + i) + " of a set too large for one datagram";
}

class NamedServer {
 public:
  explicit NamedServer(const std::string& address = "127.0.0.1") {
    std::string big;
    for (int i = 1; i <= kBigTxtCount; ++i) big += "big\tIN TXT\t\"" + BigTxt(i) + "\"\n";
    const std::string zone = R"($TTL 3600
@	IN SOA	ns1.tolvane.test. hostmaster.tolvane.test. 4294967295 3600 900 2147483648 300
@	IN NS	ns1.tolvane.test.
@	IN A	127.0.0.1
@	IN A	127.0.0.2
@	IN MX	10 mail.tolvane.test.
@	IN TXT	"hello world"
@	IN TXT	"first" "second"
@	IN HINFO	"x86-64" "Linux"
@	IN MINFO	admin.tolvane.test. errors.tolvane.test.
@	IN AAAA	fd00::1
@	IN TYPE65280	\# 4 DEADBEEF
ns1	IN A	127.0.0.1
mail	IN A	127.0.0.3
www	IN A	127.0.0.4
alias	IN CNAME	www.tolvane.test.
)" + big;
    const std::string reverse = R"($TTL 3600
@	IN SOA	ns1.tolvane.test. hostmaster.tolvane.test. 1 3600 900 604800 300
@	IN NS	ns1.tolvane.test.
1	IN PTR	www.tolvane.test.
)";
    // A missing or broken named fails the test (Ready stays false).
    try {
      Process = std::make_unique<NamedProcess>(
          ServerSite{address, 0, -1, ""}, std::vector<NamedZone>{{"tolvane.test", zone},
                                                                 {"2.0.192.in-addr.arpa", reverse},
                                                                 {"refused.test", zone, true}});
      Port = Process->Port();
      Dir = Process->Dir();
      Ready = true;
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }

  std::string Dir;
  int Port = 0;
  bool Ready = false;
  std::unique_ptr<NamedProcess> Process;
};
