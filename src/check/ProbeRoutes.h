// The probe endpoint's routes: every decision about a request (which one is
// refused, with which status; the profile it names; how long its scrape
// waits), taken on a plain description of it and answered with a plain
// response. The HTTP library only reads the request and writes the answer
// (ProbeHttp.cpp), so the routes can be tested without HTTP, and both
// builds compile them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ProbeExposition.h"
#include "ProbeSlots.h"
#include "net/IdStopEvent.h"

struct TProbeLimits {
  int Runs = 16;                 // profile runs at once, ended or not
  double DefaultTimeout = 10;    // seconds, when a scrape does not say
  double MaxTimeout = 120;       // a longer one is taken as this
  int ReadTimeoutSeconds = 5;    // for a request to arrive whole, from accept or the last answer
  int Connections = 512;         // open at once (fewer when the descriptors allow fewer)
  int ConnectionsPerPeer = 128;  // open at once from one address
};

// A request as the HTTP library read it. The views are the library's, valid
// while the request is answered.
struct TProbeRequest {
  std::string_view Method;  // "GET", "HEAD", ...
  std::string_view Path;    // as it came (not decoded), without the query
  std::string_view Query;   // the text after '?' as it came (not decoded); "" when none
  // Every header as it came, in its order; a name may come in any case and
  // more than once.
  std::vector<std::pair<std::string_view, std::string_view>> Headers;
};

struct TProbeResponse {
  int Status = 200;
  std::string_view ContentType;  // "" with an empty body
  std::string Body;
  // Headers beyond the content's own (static text).
  std::vector<std::pair<std::string_view, std::string_view>> Headers;
};

class TProbeRoutes {
 public:
  // What a probe of a profile runs; the endpoint runs the profile of its
  // INI (RunProbeProfile). It is called on the run's own thread; Stop is
  // signaled once the scrape's answer is out, so that a run the answer no
  // longer waits for frees its slot.
  using TRunProfile = std::function<THeadlessRun(const std::string& profile,
                                                 const std::shared_ptr<TIdStopEvent>& stop)>;
  // The profile a target names, as the INI writes it (FindProfile of
  // app/HeadlessRun.h); nothing when the INI has no such section. Called on
  // the request's thread.
  using TFindProfile = std::function<std::optional<std::string>(const std::string& target)>;

  TProbeRoutes(TProbeLimits limits, TRunProfile run, TFindProfile find);

  // The answer to one request. A probe waits here for its run until its
  // answer is due; requests may be answered on many threads at once.
  TProbeResponse Answer(const TProbeRequest& request);
  // Counts a response that went out, the HTTP library's own refusals too,
  // for /metrics.
  void Sent(int status);

  const TProbeLimits& Limits() const { return FLimits; }
  // Runs that have not ended, whether or not their scrape is still waiting.
  int RunsInFlight() const { return FSlots->InFlight(); }

 private:
  TProbeResponse Probe(const TProbeRequest& request);
  std::string OwnMetrics() const;

  const TProbeLimits FLimits;
  // Shared with every run's thread (the function and the slots), since a
  // run may outlive the endpoint.
  const std::shared_ptr<const TRunProfile> FRun;
  const TFindProfile FFind;
  const std::shared_ptr<TProbeSlots> FSlots;
  mutable std::mutex FMutex;
  std::map<std::string, std::uint64_t> FScrapes;  // by outcome
  std::map<int, std::uint64_t> FResponses;        // by HTTP status
};
