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
// when it has not). A run cannot be broken off in the middle of an exchange,
// so one that outlasts its scrape keeps its slot until it ends on its own
// (every exchange has its own time limit). The slots are few and fixed: a
// scrape that finds none free waits for one until its time is up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

// One check of a run, as the metrics show it.
struct TProbeCheck {
  std::string Kind;    // "tftp", "ntp", "dns"
  std::string Server;  // as the profile names it
  bool Answered = false;
  double Seconds = 0;
  std::int64_t FileSize = 0;  // tftp
  bool HasTime = false;       // ntp: the server gave its time
  double OffsetSeconds = 0;   // ntp: server - local
  double RoundTripSeconds = 0;
  int RecordCount = 0;  // dns
  std::string Verdict;  // dns: how the answer stands ("full", "nxdomain", ...)
};

struct TProbeRun {
  std::vector<TProbeCheck> Checks;
  // What ended the run before its last key (the error box's message), or
  // what kept it from starting.
  std::optional<std::string> Error;
};

// Runs Profile of the INI at IniPath once, without ever setting the clock.
// The one place where the endpoint meets the profile run.
TProbeRun RunProbeProfile(const std::string& iniPath, const std::string& profile);

// The answer to one scrape. Run is empty when the run had not ended when the
// answer was due (or never found a slot).
std::string ProbeMetrics(const std::optional<TProbeRun>& run, double durationSeconds);

// A label value as the exposition format takes it: the bytes in their visible
// form (valid UTF-8 without control characters, platform/VisibleChars.h),
// then '\' and '"' escaped.
std::string LabelValue(const std::string& bytes);

struct TProbeLimits {
  int Runs = 16;               // profile runs at once, ended or not
  double DefaultTimeout = 10;  // seconds, when a scrape does not say
  double MaxTimeout = 120;     // a longer one is taken as this
  int ReadTimeoutSeconds = 5;  // for a request to arrive whole
};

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
  int RunsInFlight() const;

  struct TState;

 private:
  std::shared_ptr<TState> FState;
  std::unique_ptr<httplib::Server> FHttp;
  int FPort = 0;
};

// tolvane-check --listen LISTEN: serves probes of the INI at IniPath until
// SIGINT or SIGTERM. LISTEN is PORT, :PORT (loopback), ADDRESS:PORT or
// [IPv6]:PORT. Returns the exit status.
int ServeProbes(const std::string& listen, const std::string& iniPath);
