// tolvane_exporter: a probe endpoint for Prometheus, in the pattern of a
// multi-target exporter. Prometheus names the target, a profile of the INI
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
// the routes that decide every answer (ProbeRoutes), all three in check/
// and in both builds; here, on Linux only, the HTTP server that carries them
// (TProbeServer, ProbeHttp.cpp), the web config file with TLS and users
// (WebConfig.h) and the program's start-up (ServeProbes, Probe.cpp).
#pragma once

#include <memory>
#include <string>

#include "check/ProbeExposition.h"
#include "check/ProbeRoutes.h"

// The routes served over HTTP. Everything of the HTTP library stays behind
// THttp, in one file.
class TWebConfigFile;

class TProbeServer {
 public:
  // Web: the web config file (TLS, users); null: plain HTTP, no password.
  // DnsTcpFallback: every run asks a truncated DNS answer again over TCP
  // (RunProbeProfile); a scrape still chooses nothing but its profile.
  explicit TProbeServer(std::string iniPath, TProbeLimits limits = {},
                        std::shared_ptr<TWebConfigFile> web = nullptr, bool dnsTcpFallback = false);
  ~TProbeServer();
  TProbeServer(const TProbeServer&) = delete;
  TProbeServer& operator=(const TProbeServer&) = delete;

  // Binds Host:Port (Port 0: a free one) and listens there; false when it
  // cannot (a port another program listens on among the reasons), with
  // BindError() saying why.
  bool Bind(const std::string& host, int port);
  const std::string& BindError() const { return FBindError; }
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
  std::string FBindError;
};

// Serves probes of the INI at IniPath on LISTEN until SIGINT or SIGTERM,
// with the TLS and users of the web config file at WebConfigPath ("": none);
// DnsTcpFallback as TProbeServer takes it.
// LISTEN is PORT, :PORT (loopback), ADDRESS:PORT or [IPv6]:PORT. Returns the
// exit status: 3 when it cannot start (a port already taken among the
// reasons).
int ServeProbes(const std::string& listen, const std::string& iniPath,
                const std::string& webConfigPath = "", bool dnsTcpFallback = false);
