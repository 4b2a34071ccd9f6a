#include "ProbeRoutes.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>
#include <system_error>
#include <variant>

#include "ProcessFigures.h"
#include "app/HeadlessRun.h"
#include "platform/VisibleChars.h"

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

// What a probe's query asks for.
struct TProbeQuery {
  std::string Target;  // decoded
  bool Debug = false;
};

// A probe's query: target=PROFILE once, and debug=true or false at most
// once, joined with '&'; else why it is refused. A name or value the client
// sent is said back in its visible form only, and short.
std::variant<TProbeQuery, std::string> ParseProbeQuery(std::string_view query) {
  const std::string usage = "a probe takes target=PROFILE (a section of the INI), and debug=true";
  if (query.empty()) return "no target: " + usage;
  if (query.find(';') != std::string_view::npos)
    return "';' in the query: parameters are joined with '&'; " + usage;
  TProbeQuery parsed;
  bool haveTarget = false;
  bool haveDebug = false;
  for (std::size_t from = 0; from <= query.size();) {
    const std::size_t end = std::min(query.find('&', from), query.size());
    const std::string_view piece = query.substr(from, end - from);
    from = end + 1;
    const std::size_t equals = piece.find('=');
    const std::string name = DecodeQueryPiece(piece.substr(0, equals));
    const std::string value = equals == std::string_view::npos
                                  ? std::string()
                                  : DecodeQueryPiece(piece.substr(equals + 1));
    if (name == "target") {
      if (haveTarget) return "target given more than once: " + usage;
      if (equals == std::string_view::npos) return "target without a value: " + usage;
      // One '=', the one that came as '=', and no '&' or ';' once decoded:
      // a proxy in front of the endpoint may allow a scrape by the start of
      // its query, and whatever a library would make of "target=a=b" or of
      // "target=a%26target=b", neither is the target the proxy saw.
      if (value.find_first_of("=&;") != std::string::npos)
        return "a target holds no '=', '&' or ';': " + usage;
      haveTarget = true;
      parsed.Target = value;
    } else if (name == "debug") {
      if (haveDebug) return "debug given more than once";
      if (value != "true" && value != "false") return "debug takes true or false";
      haveDebug = true;
      parsed.Debug = value == "true";
    } else if (name == "module") {
      return std::string(
          "module is not taken here: this endpoint takes target=PROFILE only, a section of its "
          "INI, which names the servers and the checks");
    } else {
      return "unknown parameter '" + VisibleUtf8(name.substr(0, 64)) + "': " + usage;
    }
  }
  if (!haveTarget) return "no target: " + usage;
  return parsed;
}

// Text as HTML takes it, in an element or an attribute's quotes.
std::string HtmlEscaped(const std::string& text) {
  std::string escaped;
  for (char c : VisibleUtf8(text)) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// A query value: every byte but the unreserved ones as %XX.
std::string QueryEncoded(const std::string& text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kDigits[c >> 4];
      encoded += kDigits[c & 0x0F];
    }
  }
  return encoded;
}

// The scrape's own time limit, in seconds: Prometheus's header, or the
// default when it sends none; else why the header is refused. Below a
// second a scrape could not wait for any check, and would only start a run
// nobody waits for.
std::variant<double, std::string> ScrapeTimeout(const TProbeRequest& request,
                                                const TProbeLimits& limits) {
  const std::vector<std::string_view> header =
      HeaderValues(request, "X-Prometheus-Scrape-Timeout-Seconds");
  if (header.empty()) return limits.DefaultTimeout;
  if (header.size() > 1) return std::string("X-Prometheus-Scrape-Timeout-Seconds came twice");
  const std::string_view text = header.front();
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
      seconds <= 0)
    return std::string("X-Prometheus-Scrape-Timeout-Seconds is not a positive number");
  if (seconds < kMinScrapeTimeout)
    return std::string(
        "X-Prometheus-Scrape-Timeout-Seconds is below 1: a probe needs at least "
        "a second");
  return std::min(seconds, limits.MaxTimeout);
}

}  // namespace

TProbeRoutes::TProbeRoutes(TProbeLimits limits, TRunProfile run, TFindProfile find,
                           TListProfiles list)
    : FLimits(limits),
      FRun(std::make_shared<const TRunProfile>(std::move(run))),
      FFind(std::move(find)),
      FList(std::move(list)),
      FSlots(TProbeSlots::Make(limits.Runs, limits.WaitersPerRun)) {}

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
  if (request.Path == "/-/healthy") {
    if (!request.Query.empty()) return Refuse(400, "/-/healthy takes no parameter");
    TProbeResponse response;
    response.ContentType = kTextType;
    response.Body = "Healthy\n";
    return response;
  }
  if (request.Path == "/") {
    if (!request.Query.empty()) return Refuse(400, "/ takes no parameter");
    return LandingPage();
  }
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
  const std::variant<TProbeQuery, std::string> query = ParseProbeQuery(request.Query);
  if (const auto* why = std::get_if<std::string>(&query)) return Refuse(400, *why);
  const TProbeQuery& asked = std::get<TProbeQuery>(query);
  // Any section of the INI is a profile; a target the INI has no section
  // for is refused before a run is started, so it costs no slot.
  std::optional<std::string> profile = FFind(asked.Target);
  if (!profile)
    return Refuse(400, "unknown target '" + VisibleUtf8(asked.Target.substr(0, 64)) +
                           "': the INI has no such section");
  const std::variant<double, std::string> timeout = ScrapeTimeout(request, FLimits);
  if (const auto* why = std::get_if<std::string>(&timeout)) return Refuse(400, *why);
  const double seconds = std::get<double>(timeout);
  // The answer goes out a little before Prometheus gives up on it.
  const double margin = std::min(0.5, seconds / 4);
  const auto deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(seconds - margin));

  // Each waiting scrape holds a thread of the HTTP server's pool; beyond
  // the scrapes that may wait at once, in all or on one run, one is
  // answered at once, so that neither the other profiles nor the rest of
  // the endpoint are starved of threads.
  bool admitted = false;
  {
    std::lock_guard lock(FMutex);
    if (FWaiting < FLimits.Waiting) {
      ++FWaiting;
      admitted = true;
    }
  }
  std::shared_ptr<TPending> pending;
  if (admitted)
    pending = FSlots->Join(
        *profile,
        [run = FRun, profile = *profile](std::shared_ptr<TIdStopEvent> stop) {
          return (*run)(profile, stop);
        },
        deadline);
  std::optional<THeadlessRun> run;
  std::vector<TCheckFound> ended;
  if (pending) {
    std::unique_lock lock(pending->Mutex);
    pending->Done.wait_until(lock, deadline, [&] { return pending->Run.has_value(); });
    run = pending->Run;
    if (!run) ended = pending->Ended;
  }
  // This scrape waits no longer; a run nobody waits for is stopped, since
  // what it finds from now on would go nowhere and its slot is wanted.
  if (pending) FSlots->Leave(pending);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const char* outcome = !pending              ? "no_slot"
                        : !run                ? "timeout"
                        : ProbeSucceeded(run) ? "success"
                                              : "failure";
  {
    std::lock_guard lock(FMutex);
    if (admitted) --FWaiting;
    ++FScrapes[outcome];
  }
  TProbeResponse response;
  response.ContentType = kMetricsType;
  response.Body = ProbeMetrics(run, took, ended);
  if (asked.Debug) {
    response.ContentType = kTextType;
    response.Body = DebugText(*profile, outcome, run, ended, response.Body);
  }
  return response;
}

std::string TProbeRoutes::DebugText(const std::string& profile, const char* outcome,
                                    const std::optional<THeadlessRun>& run,
                                    const std::vector<TCheckFound>& ended,
                                    const std::string& metrics) {
  std::string text = "Probe of profile " + VisibleUtf8(profile) + ": " + outcome + "\n";
  text += run ? "The run ended before the answer was due.\n"
              : "The run had not ended when the answer was due.\n";
  text += "\nReport:\n";
  if (run) {
    for (const std::string& line : run->Lines) text += VisibleUtf8(line) + "\n";
    if (run->RunError) text += "Ended by an error: " + VisibleUtf8(*run->RunError) + "\n";
    if (run->Stopped) text += "Stopped before its last check ended.\n";
  } else {
    text += "(not yet written)\n";
  }
  text += "\nJudgement of each check:\n";
  for (const TCheckFound& check : run ? run->Findings : ended) {
    const TCheckJudgement judgement = JudgeCheck(check, {});
    text += std::string(check.Kind->Name) + " " + VisibleUtf8(check.Server) + ": " +
            StatusName(judgement.Status) +
            (judgement.Why.empty() ? "" : " (" + VisibleUtf8(judgement.Why) + ")") + "\n";
  }
  if (run) text += std::string("The run: ") + StatusName(WorstStatus(*run)) + "\n";
  text += "\nMetrics that would have been returned:\n" + metrics;
  return text;
}

TProbeResponse TProbeRoutes::LandingPage() const {
  std::string page =
      "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>Tolvane probe "
      "endpoint</title></head>\n<body>\n<h1>Tolvane probe endpoint</h1>\n"
      "<p><a href=\"/metrics\">Metrics</a></p>\n<h2>Profiles</h2>\n<ul>\n";
  std::vector<std::string> profiles;
  if (FList) {
    try {
      profiles = FList();
    } catch (const std::exception&) {
      profiles.clear();
    }
  }
  for (const std::string& profile : profiles) {
    const std::string href = "/probe?target=" + QueryEncoded(profile);
    page += "<li><a href=\"" + HtmlEscaped(href) + "\">" + HtmlEscaped(profile) +
            "</a> (<a href=\"" + HtmlEscaped(href + "&debug=true") + "\">debug</a>)</li>\n";
  }
  page += "</ul>\n</body>\n</html>\n";
  TProbeResponse response;
  response.ContentType = "text/html; charset=utf-8";
  response.Body = std::move(page);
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
  TFamily build("tolvane_build_info", "gauge", "The endpoint's version, as a label.");
  build.Add({{"version", TOLVANE_VERSION}}, 1);
  std::string text;
  for (const TFamily* family : {&scrapes, &responses, &runs, &slots, &build})
    family->AppendTo(text);
  text += ProcessMetrics();
  return text;
}
