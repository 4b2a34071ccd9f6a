#include "Probe.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "app/HeadlessRun.h"
#include "app/uMain.h"
#include "platform/SysUtils.h"
#include "platform/VisibleChars.h"

namespace {

// --- The run ---------------------------------------------------------------

// --- The exposition format ------------------------------------------------

std::string Number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// One metric family: its HELP and TYPE lines and its samples.
class TFamily {
 public:
  TFamily(std::string name, const std::string& type, const std::string& help)
      : FName(std::move(name)),
        FText("# HELP " + FName + " " + help + "\n# TYPE " + FName + " " + type + "\n") {}
  void Add(const std::vector<std::pair<std::string, std::string>>& labels, double value) {
    FText += FName;
    if (!labels.empty()) {
      FText += "{";
      for (std::size_t i = 0; i < labels.size(); ++i)
        FText += (i > 0 ? "," : "") + labels[i].first + "=\"" + LabelValue(labels[i].second) + "\"";
      FText += "}";
    }
    FText += " " + Number(value) + "\n";
    FEmpty = false;
  }
  void Add(double value) { Add({}, value); }
  void AppendTo(std::string& text) const {
    if (!FEmpty) text += FText;
  }

 private:
  std::string FName;
  std::string FText;
  bool FEmpty = true;
};

// --- HTTP, bounded ---------------------------------------------------------

// A request of ours is a GET without a body: a line and a few headers. The
// cpp-httplib of Debian 12 checks the length of a line only once the line has
// ended, and does not count the lines, so a client that sends one endless
// line, or endless short ones, has it keep every byte in memory; and its
// read time-out is for each read, so a byte now and then holds a thread for
// ever. Each connection is therefore read through TBoundedStream, which
// hands the library no more than kMaxRequestBytes and nothing once the
// request's time is up; the library then answers 400 (or 414) and the
// connection is closed. One request per connection: a scrape is one.
constexpr std::size_t kMaxRequestBytes = 16 * 1024;

using SteadyClock = std::chrono::steady_clock;

class TBoundedStream final : public httplib::Stream {
 public:
  TBoundedStream(int socket, SteadyClock::time_point readDeadline,
                 std::chrono::seconds writeTimeout)
      : FSocket(socket), FReadDeadline(readDeadline), FWriteTimeout(writeTimeout) {}

  bool is_readable() const override { return WaitFor(POLLIN, FReadDeadline); }
  bool is_writable() const override { return WaitFor(POLLOUT, SteadyClock::now() + FWriteTimeout); }

  ssize_t read(char* ptr, size_t size) override {
    if (FLeft == 0 || !is_readable()) return -1;
    ssize_t n;
    do n = ::recv(FSocket, ptr, std::min(size, FLeft), 0);
    while (n < 0 && errno == EINTR);
    if (n > 0) FLeft -= static_cast<std::size_t>(n);
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do n = ::send(FSocket, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Name(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Name(::getsockname, ip, port);
  }
  socket_t socket() const override { return FSocket; }

 private:
  bool WaitFor(short events, SteadyClock::time_point deadline) const {
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      if (left <= 0) return false;
      pollfd entry{FSocket, events, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60000)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }
  void Name(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ip.clear();
    port = 0;
    if (name(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
      const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
      ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
      port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
      const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
      ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
      port = ntohs(v6.sin6_port);
    }
    ip = text;
  }

  int FSocket;
  SteadyClock::time_point FReadDeadline;
  std::chrono::seconds FWriteTimeout;
  std::size_t FLeft = kMaxRequestBytes;
};

class TBoundedServer final : public httplib::Server {
 private:
  // Called by the library on a thread of its pool for each connection it
  // accepted; the read time-out set on the server is for the whole request.
  bool process_and_close_socket(socket_t socket) override {
    bool done = false;
    {
      TBoundedStream stream(socket, SteadyClock::now() + std::chrono::seconds(read_timeout_sec_),
                            std::chrono::seconds(write_timeout_sec_));
      bool closed = false;
      done = process_request(stream, true, closed, [](httplib::Request&) {});
    }
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    return done;
  }
};

// --- The endpoint ---------------------------------------------------------

const char* const kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

// How a scrape ended, for /metrics.
const char* const kOutcomes[] = {"success", "failure", "timeout", "no_slot"};

// The profiles a scrape may name, in the form the INI's sections have them.
std::optional<std::string> Profile(const std::string& target) {
  for (const char* profile : {"centrex", "connect"})
    if (SameText(target, profile)) return std::string(profile);
  return std::nullopt;
}

// The scrape's own time limit, in seconds: Prometheus's header, or the
// default when it sends none; nullopt when the header is not a positive
// number.
std::optional<double> ScrapeTimeout(const httplib::Request& request, const TProbeLimits& limits) {
  const char* const header = "X-Prometheus-Scrape-Timeout-Seconds";
  if (request.get_header_value_count(header) == 0) return limits.DefaultTimeout;
  if (request.get_header_value_count(header) > 1) return std::nullopt;
  const std::string text = request.get_header_value(header);
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
      seconds <= 0)
    return std::nullopt;
  return std::min(seconds, limits.MaxTimeout);
}

// What the run thread hands to the scrape that waits for it.
struct TPending {
  std::mutex Mutex;
  std::condition_variable Done;
  std::optional<TProbeRun> Run;
};

bool Succeeded(const std::optional<TProbeRun>& run) {
  return run && !run->Error && !run->Checks.empty() &&
         std::all_of(run->Checks.begin(), run->Checks.end(),
                     [](const TProbeCheck& c) { return c.Answered; });
}

void Refuse(httplib::Response& response, int status, const std::string& why) {
  response.status = status;
  response.set_content(why + "\n", "text/plain; charset=utf-8");
}

}  // namespace

TProbeRun RunProbeProfile(const std::string& iniPath, const std::string& profile) {
  // The headless run's clock permission is per run, so overlapping scrapes
  // need nothing shared: none of them may set the clock.
  const THeadlessRun headless = ProbeProfile(iniPath, profile);
  TProbeRun run;
  for (const TCheckFound& found : headless.Findings) {
    TProbeCheck check;
    check.Kind = CheckKindName(found.Kind);
    check.Server = found.Server;
    check.Answered = found.Answered;
    check.Seconds = found.Seconds;
    check.FileSize = found.FileSize;
    check.HasTime = found.Kind == TCheckKind::Ntp && found.HasTime;
    check.OffsetSeconds = found.OffsetSeconds;
    check.RoundTripSeconds = found.RoundTripSeconds;
    check.RecordCount = static_cast<int>(found.Records.size());
    if (found.Kind == TCheckKind::Dns) check.Verdict = DnsVerdictName(found.Verdict);
    run.Checks.push_back(std::move(check));
  }
  run.Error = headless.RunError;
  return run;
}

std::string LabelValue(const std::string& bytes) {
  std::string escaped;
  for (char c : VisibleUtf8(bytes)) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string ProbeMetrics(const std::optional<TProbeRun>& run, double durationSeconds) {
  const bool success = Succeeded(run);
  TFamily probeSuccess("probe_success", "gauge",
                       "Whether every check of the profile answered in the scrape's time.");
  TFamily probeDuration("probe_duration_seconds", "gauge", "How long the probe took.");
  TFamily ended("tolvane_probe_run_ended", "gauge",
                "Whether the profile's run ended before the answer was due.");
  TFamily checkSuccess("tolvane_check_success", "gauge",
                       "Whether the check answered (1) or wrote an Error line (0).");
  TFamily checkDuration("tolvane_check_duration_seconds", "gauge", "How long the check took.");
  TFamily ntpOffset("tolvane_ntp_offset_seconds", "gauge",
                    "The NTP server's time less this machine's.");
  TFamily ntpRoundTrip("tolvane_ntp_round_trip_seconds", "gauge",
                       "The NTP exchange's round trip, less the server's own time.");
  TFamily tftpSize("tolvane_tftp_size_bytes", "gauge", "The bytes of the TFTP file that arrived.");
  TFamily dnsRecords("tolvane_dns_records", "gauge", "The records of the DNS server's answer.");

  probeSuccess.Add(success ? 1 : 0);
  probeDuration.Add(durationSeconds);
  ended.Add(run ? 1 : 0);
  // A profile may name one server twice (dns=a;a): the exposition format
  // allows one sample per label set, so the first check of a kind and server
  // stands for it here; probe_success counts every one.
  std::set<std::pair<std::string, std::string>> seen;
  if (run) {
    for (const TProbeCheck& check : run->Checks) {
      if (!seen.emplace(check.Kind, check.Server).second) continue;
      const std::vector<std::pair<std::string, std::string>> labels{{"check", check.Kind},
                                                                    {"server", check.Server}};
      checkSuccess.Add(labels, check.Answered ? 1 : 0);
      checkDuration.Add(labels, check.Seconds);
      if (check.Kind == "ntp" && check.HasTime) {
        ntpOffset.Add(labels, check.OffsetSeconds);
        ntpRoundTrip.Add(labels, check.RoundTripSeconds);
      } else if (check.Kind == "tftp") {
        tftpSize.Add(labels, static_cast<double>(check.FileSize));
      } else if (check.Kind == "dns") {
        dnsRecords.Add(
            {{"check", check.Kind}, {"server", check.Server}, {"verdict", check.Verdict}},
            check.RecordCount);
      }
    }
  }
  std::string text;
  for (const TFamily* family : {&probeSuccess, &probeDuration, &ended, &checkSuccess,
                                &checkDuration, &ntpOffset, &ntpRoundTrip, &tftpSize, &dnsRecords})
    family->AppendTo(text);
  return text;
}

struct TProbeServer::TState {
  std::string IniPath;
  TProbeLimits Limits;
  mutable std::mutex Mutex;
  std::condition_variable SlotFree;
  int InFlight = 0;
  std::map<std::string, std::uint64_t> Scrapes;  // by outcome
  std::map<int, std::uint64_t> Responses;        // by HTTP status

  // Starts Profile's run on a thread of its own once a slot is free; false
  // when none was free before Deadline.
  static bool Start(const std::shared_ptr<TState>& state, const std::string& profile,
                    const std::shared_ptr<TPending>& pending,
                    std::chrono::steady_clock::time_point deadline) {
    {
      std::unique_lock lock(state->Mutex);
      if (!state->SlotFree.wait_until(lock, deadline,
                                      [&] { return state->InFlight < state->Limits.Runs; }))
        return false;
      ++state->InFlight;
    }
    try {
      std::thread([state, profile, pending] {
        TProbeRun run;
        try {
          run = RunProbeProfile(state->IniPath, profile);
        } catch (const std::exception& e) {
          run.Error = e.what();
        } catch (...) {
          run.Error = "the run failed";
        }
        {
          std::lock_guard lock(pending->Mutex);
          pending->Run = std::move(run);
        }
        pending->Done.notify_all();
        state->Release();
      }).detach();
    } catch (const std::system_error&) {
      state->Release();
      return false;
    }
    return true;
  }

  void Release() {
    {
      std::lock_guard lock(Mutex);
      --InFlight;
    }
    SlotFree.notify_one();
  }

  void Probe(const std::shared_ptr<TState>& self, const httplib::Request& request,
             httplib::Response& response) {
    const auto started = std::chrono::steady_clock::now();
    // The target and nothing else, once. The library merges a parameter
    // repeated with the same value, so the query's pieces are counted too.
    const std::size_t query = request.target.find('?');
    const std::string pieces = query == std::string::npos ? "" : request.target.substr(query + 1);
    if (request.params.size() != 1 || request.get_param_value_count("target") != 1 ||
        pieces.find('&') != std::string::npos || pieces.find(';') != std::string::npos)
      return Refuse(response, 400, "a probe takes one parameter: target=PROFILE");
    const std::optional<std::string> profile = Profile(request.get_param_value("target"));
    if (!profile) return Refuse(response, 400, "unknown target (centrex or connect)");
    const std::optional<double> timeout = ScrapeTimeout(request, Limits);
    if (!timeout)
      return Refuse(response, 400, "X-Prometheus-Scrape-Timeout-Seconds is not a positive number");
    // The answer goes out a little before Prometheus gives up on it.
    const double margin = std::min(0.5, *timeout / 4);
    const auto deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(*timeout - margin));

    auto pending = std::make_shared<TPending>();
    const bool started_run = Start(self, *profile, pending, deadline);
    std::optional<TProbeRun> run;
    if (started_run) {
      std::unique_lock lock(pending->Mutex);
      pending->Done.wait_until(lock, deadline, [&] { return pending->Run.has_value(); });
      run = pending->Run;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const char* outcome = !started_run     ? "no_slot"
                          : !run           ? "timeout"
                          : Succeeded(run) ? "success"
                                           : "failure";
    {
      std::lock_guard lock(Mutex);
      ++Scrapes[outcome];
    }
    response.set_content(ProbeMetrics(run, seconds), kMetricsType);
  }

  std::string OwnMetrics() const {
    std::lock_guard lock(Mutex);
    TFamily scrapes("tolvane_probe_scrapes_total", "counter",
                    "Probe scrapes answered, by outcome.");
    for (const char* outcome : kOutcomes) {
      const auto it = Scrapes.find(outcome);
      scrapes.Add({{"outcome", outcome}},
                  it != Scrapes.end() ? static_cast<double>(it->second) : 0);
    }
    TFamily responses("tolvane_http_responses_total", "counter",
                      "HTTP responses sent, by status code.");
    for (const auto& [status, count] : Responses)
      responses.Add({{"code", std::to_string(status)}}, static_cast<double>(count));
    TFamily inFlight("tolvane_probe_runs_in_flight", "gauge",
                     "Profile runs that have not ended, their scrape answered or not.");
    inFlight.Add(InFlight);
    TFamily slots("tolvane_probe_run_slots", "gauge", "Profile runs allowed at once.");
    slots.Add(Limits.Runs);
    std::string text;
    for (const TFamily* family : {&scrapes, &responses, &inFlight, &slots}) family->AppendTo(text);
    return text;
  }
};

TProbeServer::TProbeServer(std::string iniPath, TProbeLimits limits)
    : FState(std::make_shared<TState>()), FHttp(std::make_unique<TBoundedServer>()) {
  FState->IniPath = std::move(iniPath);
  FState->Limits = limits;
  // Every waiting scrape holds a thread of the pool until its answer is
  // due; a few more threads keep /metrics and refusals answered meanwhile.
  const std::size_t threads = static_cast<std::size_t>(limits.Runs) + 8;
  FHttp->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // A GET carries no body; the library refuses any with 413. The request
  // as a whole is bounded in bytes and time by TBoundedServer.
  FHttp->set_payload_max_length(0);
  FHttp->set_read_timeout(limits.ReadTimeoutSeconds, 0);
  FHttp->set_write_timeout(limits.ReadTimeoutSeconds, 0);

  const std::shared_ptr<TState> state = FState;
  FHttp->set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    if (request.method != "GET") {
      response.set_header("Allow", "GET");
      Refuse(response, 405, "only GET");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The library leaves a GET's body unread; a request that has one is
    // not one of ours.
    if (request.has_header("Transfer-Encoding") ||
        (request.has_header("Content-Length") &&
         request.get_header_value("Content-Length") != "0")) {
      Refuse(response, 400, "a GET carries no body");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  FHttp->Get("/probe", [state](const httplib::Request& request, httplib::Response& response) {
    state->Probe(state, request, response);
  });
  FHttp->Get("/metrics", [state](const httplib::Request& request, httplib::Response& response) {
    if (!request.params.empty()) return Refuse(response, 400, "/metrics takes no parameter");
    response.set_content(state->OwnMetrics(), kMetricsType);
  });
  FHttp->set_logger([state](const httplib::Request&, const httplib::Response& response) {
    std::lock_guard lock(state->Mutex);
    ++state->Responses[response.status];
  });
}

TProbeServer::~TProbeServer() { Stop(); }

bool TProbeServer::Bind(const std::string& host, int port) {
  if (port == 0) {
    FPort = FHttp->bind_to_any_port(host);
    return FPort > 0;
  }
  FPort = port;
  return FHttp->bind_to_port(host, port);
}

bool TProbeServer::Serve() { return FHttp->listen_after_bind(); }

void TProbeServer::Stop() { FHttp->stop(); }

int TProbeServer::RunsInFlight() const {
  std::lock_guard lock(FState->Mutex);
  return FState->InFlight;
}

namespace {

// PORT, :PORT, ADDRESS:PORT or [IPv6]:PORT; the address is loopback unless
// one is given.
bool ParseListen(const std::string& text, std::string& host, int& port) {
  host = "127.0.0.1";
  std::string portText = text;
  const std::size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    std::string address = text.substr(0, colon);
    portText = text.substr(colon + 1);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
      address = address.substr(1, address.size() - 2);
    else if (address.find_first_of(":[]") != std::string::npos)
      return false;
    if (!address.empty()) host = address;
  }
  if (portText.empty() || portText.size() > 5) return false;
  const auto [end, error] =
      std::from_chars(portText.data(), portText.data() + portText.size(), port);
  return error == std::errc() && end == portText.data() + portText.size() && port >= 0 &&
         port <= 65535;
}

}  // namespace

int ServeProbes(const std::string& listen, const std::string& iniPath) {
  const char* const program = "tolvane-check";
  std::string host;
  int port = 0;
  if (!ParseListen(listen, host, port)) {
    std::cerr << program << ": --listen takes [ADDRESS:]PORT, not '" << listen << "'\n";
    return 3;
  }
  // The INI is read afresh at every scrape; one that is not there at the
  // start is a mistake worth saying at once.
  struct stat st {};
  if (::stat(iniPath.c_str(), &st) != 0) {
    std::cerr << program << ": no such INI: " << iniPath << "\n";
    return 3;
  }
  if (!S_ISREG(st.st_mode) || ::access(iniPath.c_str(), R_OK) != 0) {
    std::cerr << program << ": not a readable regular file: " << iniPath << "\n";
    return 3;
  }

  // SIGINT and SIGTERM end the serving, taken by one thread of our own
  // (every other thread inherits them blocked), never in a signal handler.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  TProbeServer server(iniPath);
  if (!server.Bind(host, port)) {
    std::cerr << program << ": cannot listen on " << listen << "\n";
    return 3;
  }
  std::cerr << program << ": serving probes of " << iniPath << " on http://"
            << (host.find(':') != std::string::npos ? "[" + host + "]" : host) << ":"
            << server.Port() << "/probe?target=PROFILE\n"
            << std::flush;
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
  });
  const bool served = server.Serve();
  // Wakes the waiter when the server ended for another reason.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  const int status = served ? 0 : 3;
  // A run that outlived its scrape still uses the program's statics; it is
  // not waited for, and nothing of the program is torn down under it.
  if (server.RunsInFlight() > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
