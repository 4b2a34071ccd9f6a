// The real servers that unit tests, whole-program tests and benchmarks talk
// to: one launcher each for BIND named, chronyd and in.tftpd.
//
// Each runs in the foreground as a child of the test (ChildProcess: it dies
// with the test), on the test's own user (a change of user would let it
// outlive a killed test), with every file it writes in a scratch folder of
// its own, listening on one address and port of the test's own network
// namespace (support/servers/Isolation.h). A launcher returns once its server
// answers; a server that is missing or never answers raises, which fails the
// test: a test never skips for want of a server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/servers/ChildProcess.h"

// Where a server listens, where it runs and where it writes its output.
struct ServerSite {
  // 127.x.y.z, ::1 or one of fd00::/8; named: added to lo when lo lacks it.
  // A server listens in the family of its address only.
  std::string Address = "127.0.0.1";
  int Port = 0;     // 0: a free high port
  int Cpu = -1;     // >= 0: pinned to this CPU (benchmarks)
  std::string Log;  // "": server.log in the scratch folder
};

class TestServer {
 public:
  virtual ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  const std::string& Address() const { return FAddress; }
  int Port() const { return FPort; }
  int Pid() const { return FProcess ? FProcess->Pid() : -1; }
  // The scratch folder, removed with the server.
  const std::string& Dir() const { return FDir; }
  const std::string& LogPath() const { return FLog; }
  bool Running() const { return FProcess && FProcess->Running(); }

 protected:
  TestServer(const ServerSite& site, const std::string& name);
  // Starts argv (argv[0] found by FindProgram) and returns once ready()
  // holds; raises with the server's log when it exits or never gets ready.
  void Start(std::vector<std::string> argv, const std::function<bool()>& ready);

  std::string FName;
  std::string FAddress;
  int FPort = 0;
  int FCpu = -1;
  std::string FDir;
  std::string FLog;
  std::unique_ptr<ChildProcess> FProcess;
};

// One zone that named serves, from its zone file text.
struct NamedZone {
  std::string Name;
  std::string Text;
  bool RefuseQueries = false;  // allow-query { none; }: every query is refused
};

// A zone file for origin, the one way the tests write one: a TTL of 3600,
// the SOA (primary <ns>.<origin>, mail to hostmaster.<origin>, this serial,
// and the refresh, retry, expire and minimum of 7200, 900, 1209600 and 300
// that the reports are expected to list), the NS <ns>.<origin> with its
// address, and records, lines of the zone file ("@" being origin).
std::string ZoneFile(const std::string& origin, const std::string& ns, const std::string& nsAddress,
                     std::uint32_t serial, const std::vector<std::string>& records);

// BIND named, authoritative only (no recursion, no DNSSEC, no notify, no
// control channel), in the family of its address only, one worker thread. Every record of a name in
// the answer to ANY (minimal-any no); with minimalResponses, nothing more in
// the authority and additional sections either, so the answer is exactly
// the name's records. Ready once it answers a query for the first zone's SOA.
class NamedProcess : public TestServer {
 public:
  NamedProcess(const ServerSite& site, const std::vector<NamedZone>& zones,
               bool minimalResponses = true);
  // The configuration written for these settings (named.conf).
  static std::string Config(const std::string& dir, const std::string& address, int port,
                            const std::vector<NamedZone>& zones, bool minimalResponses);
};

// chronyd serving its own clock as a local stratum-8 server without upstream
// servers, answering any loopback client. It never touches the clock: -x,
// and it runs without CAP_SYS_TIME as well (capsh --drop=cap_sys_time). It is
// bound to nothing but its own address and port: no command port
// (cmdport 0) and no command socket (bindcmdaddress /), so it leaves any other
// chronyd on this machine alone. Ready once it answers as a synchronised
// server.
class ChronydProcess : public TestServer {
 public:
  explicit ChronydProcess(const ServerSite& site);
  static std::string Config(const std::string& dir, const std::string& address, int port);
};

// in.tftpd (tftpd-hpa) serving a fresh folder that holds files (path below
// the folder -> content; folders made as needed, all readable). extraArgs go
// before -s, e.g. {"-r", "blksize"}. Ready once it refuses a request for a
// file that is not there.
class TftpdProcess : public TestServer {
 public:
  TftpdProcess(const ServerSite& site, const std::map<std::string, std::string>& files,
               const std::vector<std::string>& extraArgs = {});
  // The served folder.
  std::string Root() const { return FDir + "/root"; }
};

// Raw one-datagram probes, used for readiness: they depend on no code under
// test. The DNS query asks for type qtype of name, recursion desired.
std::string RawDnsQuery(std::uint16_t id, const std::string& name, std::uint16_t qtype);
// The 48-byte NTP client request (version 4, mode 3) with a zero transmit time.
std::string RawNtpRequest();
// Sends request to address:port and returns the first answer within
// timeoutMs, or "" when none came. One file per system.
std::string AskOnce(const std::string& address, int port, const std::string& request,
                    int timeoutMs = 500);

// Lets a server listen on address, which lo may lack (named listens only on
// addresses an interface holds): on Linux it is added to the test's own lo
// (support/servers/Isolation.h). One file per system.
void MakeBindable(const std::string& address);
