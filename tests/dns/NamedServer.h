// A real BIND 9 named for the tests: authoritative only, on 127.0.0.1 at a
// free high port, with everything it writes inside its own temp folder.
//
// tolvane.test (".test" is reserved for testing) holds at its apex SOA, NS,
// two A, MX, two TXT (one of two strings), HINFO, MINFO, AAAA and a record of
// an unknown TYPE; a CNAME at alias, and a PTR for 192.0.2.1 in the reverse
// zone of the documentation network. refused.test refuses every query.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dns/IdDNSResolver.h"
#include "support/ChildProcess.h"

class NamedServer {
 public:
  NamedServer() {
    Dir = MakeTempDir("tolvane-named");
    Port = FreeUdpPort();
    WriteFile(Dir + "/named.conf", Config());
    WriteFile(Dir + "/tolvane.test.zone", R"($TTL 3600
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
)");
    WriteFile(Dir + "/reverse.zone", R"($TTL 3600
@	IN SOA	ns1.tolvane.test. hostmaster.tolvane.test. 1 3600 900 604800 300
@	IN NS	ns1.tolvane.test.
1	IN PTR	www.tolvane.test.
)");
    // A missing named fails the test: CI installs bind9.
    const std::string program = FindProgram("named");
    if (program.empty()) {
      ADD_FAILURE() << "named (BIND 9) is not installed";
      return;
    }
    // -g: foreground, log to stderr; -n 1: one worker is plenty.
    Process = std::make_unique<ChildProcess>(
        std::vector<std::string>{program, "-g", "-n", "1", "-c", Dir + "/named.conf"},
        Dir + "/named.log");
    Ready = WaitUntil([this] {
              return ReadFile(Dir + "/named.log").find("running") != std::string::npos ||
                     !Process->Running();
            }) &&
            Process->Running();
    // "running" comes a moment before the sockets answer on some runs: ask
    // until an answer comes.
    if (Ready) {
      TIdDNSResolver probe;
      probe.Host = "127.0.0.1";
      probe.Port = Port;
      probe.ReceiveTimeout = 200;
      probe.QueryRecords = {qtSOA};
      Ready = WaitUntil([&probe] {
        try {
          probe.Lookup("tolvane.test");
          return true;
        } catch (const EIdException&) {
          return false;
        }
      });
    }
    if (!Ready) ADD_FAILURE() << "named did not start:\n" << ReadFile(Dir + "/named.log");
  }

  ~NamedServer() {
    Process.reset();
    RemoveTree(Dir);
  }

  std::string Dir;
  int Port = 0;
  bool Ready = false;
  std::unique_ptr<ChildProcess> Process;

 private:
  std::string Config() const {
    const std::string d = "\"" + Dir + "\"";
    return "options {\n"
           "  directory " +
           d +
           ";\n"
           "  pid-file \"" +
           Dir +
           "/named.pid\";\n"
           "  session-keyfile \"" +
           Dir +
           "/session.key\";\n"
           "  managed-keys-directory " +
           d +
           ";\n"
           "  listen-on port " +
           std::to_string(Port) +
           " { 127.0.0.1; };\n"
           "  listen-on-v6 { none; };\n"
           "  recursion no;\n"
           // Every record of the apex in the answer to ANY, and nothing
           // added in the other sections, so that the answer is known.
           "  minimal-any no;\n"
           "  minimal-responses yes;\n"
           "  dnssec-validation no;\n"
           "  notify no;\n"
           "};\n"
           "controls { };\n"
           "zone \"tolvane.test\" { type primary; file \"" +
           Dir +
           "/tolvane.test.zone\"; };\n"
           "zone \"2.0.192.in-addr.arpa\" { type primary; file \"" +
           Dir +
           "/reverse.zone\"; };\n"
           "zone \"refused.test\" { type primary; file \"" +
           Dir + "/tolvane.test.zone\"; allow-query { none; }; };\n";
  }
};
