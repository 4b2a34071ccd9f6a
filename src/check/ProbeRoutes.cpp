#include "ProbeRoutes.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>
#include <system_error>

namespace {

const char* const kTextType = "text/plain; charset=utf-8";

// How a scrape ended, for /metrics.
const char* const kOutcomes[] = {"success", "failure", "timeout", "no_slot"};

TProbeResponse Refuse(int status, const std::string& why) {
  TProbeResponse response;
  response.Status = status;
  response.ContentType = kTextType;
  response.Body = why + "\n";
  return response;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The values of every header called Name, in their order.
std::vector<std::string_view> HeaderValues(const TProbeRequest& request, std::string_view name) {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : request.Headers)
    if (SameName(key, name)) values.push_back(value);
  return values;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A piece of a query as a form sends it: %XX is the byte XX and '+' a space;
// a '%' without two hex digits after it stands for itself.
std::string DecodeQueryPiece(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i] == '+' ? ' ' : text[i];
    }
  }
  return decoded;
}

// The one parameter target=VALUE of a probe's query, VALUE decoded; nullopt
// unless the query is exactly that, before and after decoding: one '=',
// the one that came as '=', and no '&' or ';'. A proxy in front of the
// endpoint may allow a scrape by the start of its query; whatever a library
// would make of "target=a=b" or of "target=a%26target=b", neither is the
// target the proxy saw.
std::optional<std::string> TargetParameter(std::string_view query) {
  const std::size_t equals = query.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string name = DecodeQueryPiece(query.substr(0, equals));
  const std::string value = DecodeQueryPiece(query.substr(equals + 1));
  if (name != "target" || value.find_first_of("=&;") != std::string::npos ||
      query.find_first_of("&;") != std::string_view::npos)
    return std::nullopt;
  return value;
}

// The scrape's own time limit, in seconds: Prometheus's header, or the
// default when it sends none; nullopt when the header is not a positive
// number.
std::optional<double> ScrapeTimeout(const TProbeRequest& request, const TProbeLimits& limits) {
  const std::vector<std::string_view> header =
      HeaderValues(request, "X-Prometheus-Scrape-Timeout-Seconds");
  if (header.empty()) return limits.DefaultTimeout;
  if (header.size() > 1) return std::nullopt;
  const std::string_view text = header.front();
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
      seconds <= 0)
    return std::nullopt;
  return std::min(seconds, limits.MaxTimeout);
}

}  // namespace

TProbeRoutes::TProbeRoutes(TProbeLimits limits, TRunProfile run, TFindProfile find)
    : FLimits(limits),
      FRun(std::make_shared<const TRunProfile>(std::move(run))),
      FFind(std::move(find)),
      FSlots(TProbeSlots::Make(limits.Runs)) {}

TProbeResponse TProbeRoutes::Answer(const TProbeRequest& request) {
  if (request.Method != "GET") {
    TProbeResponse response = Refuse(405, "only GET");
    response.Headers.emplace_back("Allow", "GET");
    return response;
  }
  // The HTTP library leaves a GET's body unread; a request that has one is
  // not one of ours.
  const std::vector<std::string_view> lengths = HeaderValues(request, "Content-Length");
  if (!HeaderValues(request, "Transfer-Encoding").empty() ||
      std::any_of(lengths.begin(), lengths.end(), [](std::string_view v) { return v != "0"; }))
    return Refuse(400, "a GET carries no body");
  if (request.Path == "/probe") return Probe(request);
  if (request.Path == "/metrics") {
    if (!request.Query.empty()) return Refuse(400, "/metrics takes no parameter");
    TProbeResponse response;
    response.ContentType = kMetricsType;
    response.Body = OwnMetrics();
    return response;
  }
  TProbeResponse response;
  response.Status = 404;
  return response;
}

TProbeResponse TProbeRoutes::Probe(const TProbeRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  // The target and nothing else, once.
  const std::optional<std::string> target = TargetParameter(request.Query);
  if (!target) return Refuse(400, "a probe takes one parameter: target=PROFILE");
  // Any section of the INI is a profile; a target the INI has no section
  // for is refused before a run is started, so it costs no slot.
  std::optional<std::string> profile = FFind(*target);
  if (!profile) return Refuse(400, "unknown target (the INI has no such section)");
  const std::optional<double> timeout = ScrapeTimeout(request, FLimits);
  if (!timeout) return Refuse(400, "X-Prometheus-Scrape-Timeout-Seconds is not a positive number");
  // The answer goes out a little before Prometheus gives up on it.
  const double margin = std::min(0.5, *timeout / 4);
  const auto deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(*timeout - margin));

  auto pending = std::make_shared<TPending>();
  auto stop = std::make_shared<TIdStopEvent>();
  const bool started_run = FSlots->Start(
      [run = FRun, profile = std::move(*profile), stop] { return (*run)(profile, stop); }, pending,
      deadline);
  std::optional<THeadlessRun> run;
  if (started_run) {
    std::unique_lock lock(pending->Mutex);
    pending->Done.wait_until(lock, deadline, [&] { return pending->Run.has_value(); });
    run = pending->Run;
  }
  // Nobody waits for the run any more: what it finds from now on would go
  // nowhere, and its slot is wanted.
  stop->Signal();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const char* outcome = !started_run          ? "no_slot"
                        : !run                ? "timeout"
                        : ProbeSucceeded(run) ? "success"
                                              : "failure";
  {
    std::lock_guard lock(FMutex);
    ++FScrapes[outcome];
  }
  TProbeResponse response;
  response.ContentType = kMetricsType;
  response.Body = ProbeMetrics(run, seconds);
  return response;
}

void TProbeRoutes::Sent(int status) {
  std::lock_guard lock(FMutex);
  ++FResponses[status];
}

std::string TProbeRoutes::OwnMetrics() const {
  const int inFlight = FSlots->InFlight();
  std::lock_guard lock(FMutex);
  TFamily scrapes("tolvane_probe_scrapes_total", "counter", "Probe scrapes answered, by outcome.");
  for (const char* outcome : kOutcomes) {
    const auto it = FScrapes.find(outcome);
    scrapes.Add({{"outcome", outcome}}, it != FScrapes.end() ? static_cast<double>(it->second) : 0);
  }
  TFamily responses("tolvane_http_responses_total", "counter",
                    "HTTP responses sent, by status code.");
  for (const auto& [status, count] : FResponses)
    responses.Add({{"code", std::to_string(status)}}, static_cast<double>(count));
  TFamily runs("tolvane_probe_runs_in_flight", "gauge",
               "Profile runs that have not ended, their scrape answered or not.");
  runs.Add(inFlight);
  TFamily slots("tolvane_probe_run_slots", "gauge", "Profile runs allowed at once.");
  slots.Add(FSlots->Runs());
  std::string text;
  for (const TFamily* family : {&scrapes, &responses, &runs, &slots}) family->AppendTo(text);
  return text;
}
