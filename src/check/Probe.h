// tolvane-check --listen: a probe endpoint for Prometheus, in the pattern of
// a multi-target exporter. Prometheus names the target, a profile of the INI
// given at start-up, in GET /probe?target=PROFILE; the endpoint runs that
// profile's checks and answers with what they found in the text exposition
// format. /metrics has the endpoint's own figures.
//
// A scrape chooses a profile and nothing else: the hosts, ports and files are
// the INI's, so no request can make this program send a datagram anywhere the
// INI does not name. The clock is never set.
//
// Time: Prometheus says in X-Prometheus-Scrape-Timeout-Seconds how long it
// waits; the run goes on a thread of its own, and the answer is given a
// moment before that time whether or not the run has ended (probe_success 0
// when it has not). Once the answer is out the run is stopped
// (app/CheckRun.h): nothing waits for it any more.
//
// Its rooms: the exposition (ProbeExposition), the run slots (ProbeSlots),
// the routes that decide every answer (ProbeRoutes), all three in both
// builds; the HTTP server that carries them (TProbeServer, ProbeHttp.cpp,
// Linux) and the program's start-up (ServeProbes: Probe.cpp, ProbeWin.cpp).
#pragma once

#include <memory>
#include <string>

#include "ProbeExposition.h"
#include "ProbeRoutes.h"

// The routes served over HTTP. Everything of the HTTP library stays behind
// THttp, in one file.
class TProbeServer {
 public:
  explicit TProbeServer(std::string iniPath, TProbeLimits limits = {});
  ~TProbeServer();
  TProbeServer(const TProbeServer&) = delete;
  TProbeServer& operator=(const TProbeServer&) = delete;

  // Binds Host:Port (Port 0: a free one); false when it cannot.
  bool Bind(const std::string& host, int port);
  int Port() const { return FPort; }
  // Answers requests until Stop; false when it could not listen.
  bool Serve();
  void Stop();
  // Runs that have not ended, whether or not their scrape is still waiting.
  int RunsInFlight() const { return FRoutes->RunsInFlight(); }

  class THttp;

 private:
  std::shared_ptr<TProbeRoutes> FRoutes;
  std::unique_ptr<THttp> FHttp;
  int FPort = 0;
};

// tolvane-check --listen LISTEN: serves probes of the INI at IniPath until
// SIGINT or SIGTERM. LISTEN is PORT, :PORT (loopback), ADDRESS:PORT or
// [IPv6]:PORT. Returns the exit status.
int ServeProbes(const std::string& listen, const std::string& iniPath);
