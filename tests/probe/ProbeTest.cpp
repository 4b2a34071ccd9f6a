// The probe endpoint served in this test program: what it refuses, how it
// keeps to the scrape's time, and that a slow profile does not hold up
// another. The runs go to real servers on loopback addresses of the test's
// own network namespace; the HTTP is real too (the endpoint on a free port).
// The routes' decisions without HTTP, and the exposition, are tested in both
// builds (ProbeRoutesTest.cpp, ProbeExpositionTest.cpp).

#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <future>
#include <regex>
#include <thread>
#include <vector>

#include "ProbeSites.h"
#include "exporter/Probe.h"
#include "support/gtest/StubLookup.h"
#include "support/servers/ChildProcess.h"

namespace {

// An endpoint on a free loopback port, serving on a thread of its own.
class Endpoint {
 public:
  Endpoint(const std::string& ini, TProbeLimits limits = {}) : Server(ini, limits) {
    if (!Server.Bind("127.0.0.1", 0)) throw std::runtime_error("cannot bind the endpoint");
    FThread = std::thread([this] { Server.Serve(); });
    WaitUntil([&] { return Get(Server.Port(), "/metrics").Status == 200; });
  }
  ~Endpoint() {
    Server.Stop();
    FThread.join();
  }
  Answer Probe(const std::string& target, const std::string& timeout = "") const {
    THeaderList headers;
    if (!timeout.empty()) headers.emplace_back("X-Prometheus-Scrape-Timeout-Seconds", timeout);
    return Get(Server.Port(), "/probe?target=" + target, headers);
  }
  TProbeServer Server;

 private:
  std::thread FThread;
};

// One raw request, as a client that is not Prometheus may send it; the
// answer whole (empty: none). It asks the endpoint to close after its
// answer and reads until it does: the endpoint counts a response after its
// last byte went out, so only the close says that the count has been made.
std::string RawAnswer(int port, std::string request) {
  const std::size_t firstLineEnd = request.find("\r\n");
  if (firstLineEnd != std::string::npos) request.insert(firstLineEnd + 2, "Connection: close\r\n");
  const int fd = ConnectTo(port);
  if (fd < 0) return {};
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char chunk[4096];
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
    reply.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

int StatusOf(const std::string& reply) {
  int status = 0;
  if (reply.size() > 12) std::sscanf(reply.c_str(), "HTTP/1.%*d %d", &status);
  return status;
}

// The status of a raw request's answer, and the answer whole in Whole.
int RawStatus(int port, const std::string& request, std::string* whole = nullptr) {
  const std::string reply = RawAnswer(port, request);
  if (whole != nullptr) *whole = reply;
  return StatusOf(reply);
}

std::string Scratch(const std::string& ini) {
  static const std::string dir = MakeTempDir("tolvane-probe");
  WriteFile(dir + "/site.ini", ini);
  return dir + "/site.ini";
}

TEST(ProbeEndpoint, RefusesAllButAGetOfOneKnownProfile) {
  // The connect profile's one DNS server is bound and never answers: its run
  // takes seconds, longer than the longest scrape this endpoint allows.
  const char* const silentAddress = "127.0.0.51";
  const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  ::inet_pton(AF_INET, silentAddress, &at.sin_addr);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  const std::string ini =
      Scratch(std::string("[centrex]\r\n[connect]\r\ndns=") + silentAddress + "\r\n[Lab 2]\r\n");
  TProbeLimits limits;
  limits.DefaultTimeout = 1;
  limits.MaxTimeout = 1;
  Endpoint endpoint(ini, limits);
  const int port = endpoint.Server.Port();
  const std::string big(9000, 'a');
  const std::string timeout = "X-Prometheus-Scrape-Timeout-Seconds: ";
  const struct {
    const char* Name;
    std::string Request;
    int Status;
    const char* Holds = "";  // what the answer holds besides
  } cases[] = {
      {"a profile", "GET /probe?target=centrex HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"its name in capitals", "GET /probe?target=CONNECT HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"no target", "GET /probe HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"an unknown profile", "GET /probe?target=other HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"any other section", "GET /probe?target=lab%202 HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      {"a host", "GET /probe?target=127.0.0.1 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"the target twice", "GET /probe?target=centrex&target=centrex HTTP/1.1\r\nHost: x\r\n\r\n",
       400},
      {"two targets", "GET /probe?target=centrex&target=connect HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"another parameter", "GET /probe?target=centrex&module=x HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"a port", "GET /probe?target=centrex&port=53 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"a bad scrape timeout",
       "GET /probe?target=centrex HTTP/1.1\r\nHost: x\r\nX-Prometheus-Scrape-Timeout-Seconds: "
       "-1\r\n\r\n",
       400},
      {"a scrape timeout of 0",
       "GET /probe?target=centrex HTTP/1.1\r\nHost: x\r\n" + timeout + "0\r\n\r\n", 400},
      {"a scrape timeout with its unit",
       "GET /probe?target=centrex HTTP/1.1\r\nHost: x\r\n" + timeout + "1.5s\r\n\r\n", 400},
      {"the scrape timeout twice",
       "GET /probe?target=centrex HTTP/1.1\r\nHost: x\r\n" + timeout + "1\r\n" + timeout +
           "1\r\n\r\n",
       400},
      // Taken as the longest, the scrape is answered before the run ends.
      {"a scrape timeout above the longest",
       "GET /probe?target=connect HTTP/1.1\r\nHost: x\r\n" + timeout + "30\r\n\r\n", 200,
       "\ntolvane_probe_run_ended 0\n"},
      {"a body", "GET /probe?target=centrex HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
       400},
      {"parameters for /metrics", "GET /metrics?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"POST", "POST /probe?target=centrex HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405},
      {"HEAD", "HEAD /probe?target=centrex HTTP/1.1\r\nHost: x\r\n\r\n", 405},
      {"another path", "GET /probe/../etc HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"the path in %XX", "GET /pr%6Fbe?target=centrex HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"a NUL in the path", "GET /probe%00.html?target=centrex HTTP/1.1\r\nHost: x\r\n\r\n", 404},
      {"a request line too long", "GET /probe?target=" + big + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"a header line too long", "GET /metrics HTTP/1.1\r\nHost: x\r\nX-A: " + big + "\r\n\r\n",
       431},
  };
  for (const auto& c : cases) {
    std::string reply;
    EXPECT_EQ(RawStatus(port, c.Request, &reply), c.Status) << c.Name;
    EXPECT_NE(reply.find(c.Holds), std::string::npos) << c.Name << "\n" << reply;
  }

  const Answer metrics = Get(port, "/metrics");
  EXPECT_NE(metrics.Body.find("tolvane_http_responses_total{code=\"405\"} 2\n"), std::string::npos)
      << metrics.Body;
  // The connect runs end with their DNS waits, before the test program does.
  ::close(silent);
  EXPECT_TRUE(
      WaitUntil([&] { return endpoint.Server.RunsInFlight() == 0; }, std::chrono::seconds(6)));
}

// Sends Head and then Filler again and again, up to Total bytes in all or
// until the endpoint stops taking them; how many went out.
std::size_t SendUntilRefused(int port, const std::string& head, const std::string& filler,
                             std::size_t total) {
  const int fd = ConnectTo(port);
  if (fd < 0) return 0;
  const timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  // A send buffer of a set size: one the kernel sizes itself grows to
  // megabytes, which would hide how much the endpoint took.
  const int buffer = 64 << 10;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  std::string block;
  while (block.size() < 65536) block += filler;
  // The head first, then whole blocks; a send that takes part of one goes
  // on where it stopped, so that the endpoint sees well-formed lines.
  std::string pending = head;
  std::size_t sent = 0;
  std::size_t at = 0;
  while (sent < total) {
    if (at == pending.size()) pending = block, at = 0;
    const ssize_t n = ::send(fd, pending.data() + at, pending.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
    at += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return sent;
}

// Seconds until the endpoint ends a request that goes on by one byte every
// tenth of a second (at most Limit).
double SecondsUntilADripIsCutOff(int port, double limit) {
  const int fd = ConnectTo(port);
  if (fd < 0) return 0;
  const auto started = std::chrono::steady_clock::now();
  const auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  const std::string head = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-A: ";
  bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
  while (open && seconds() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char answer[512];
    const ssize_t n = ::recv(fd, answer, sizeof answer, MSG_DONTWAIT);
    open = (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) &&
           ::send(fd, "a", 1, MSG_NOSIGNAL) == 1;
  }
  ::close(fd);
  return seconds();
}

// A request is a line and a few headers. One that goes on without end (one
// endless line, endless short lines, or a byte now and then) is cut off:
// the endpoint holds neither its bytes nor a thread for it.
TEST(ProbeEndpoint, AnEndlessRequestIsCutOff) {
  // Far more than the sockets' buffers on both sides can take in.
  const std::size_t total = std::size_t{32} << 20;
  const struct {
    const char* Name;
    std::string Head;
    std::string Filler;
  } cases[] = {
      {"one endless header line", "GET /metrics HTTP/1.1\r\nX-A: ", std::string(4096, 'a')},
      {"endless short header lines", "GET /metrics HTTP/1.1\r\n", "X-A: b\r\n"},
      {"an endless request line", "GET /metrics?", std::string(4096, 'a')},
  };
  {
    TProbeLimits limits;
    limits.ReadTimeoutSeconds = 1;
    Endpoint endpoint(Scratch("[centrex]\r\n"), limits);
    const int port = endpoint.Server.Port();
    for (const auto& c : cases)
      EXPECT_LT(SendUntilRefused(port, c.Head, c.Filler, total), total) << c.Name;
    EXPECT_LT(SecondsUntilADripIsCutOff(port, 6), 4.0);
    // And the endpoint still answers.
    EXPECT_EQ(Get(port, "/metrics").Status, 200);
  }
  {
    // With all the time in the world only the bound on its bytes ends a
    // request: the endpoint reads 16 KiB of it, and what was sent beyond
    // that (a few hundred KiB) lay in the sockets' buffers when it closed.
    TProbeLimits limits;
    limits.ReadTimeoutSeconds = 600;
    Endpoint endpoint(Scratch("[centrex]\r\n"), limits);
    for (const auto& c : cases)
      EXPECT_LT(SendUntilRefused(endpoint.Server.Port(), c.Head, c.Filler, total), 2u << 20)
          << c.Name;
  }
}

TEST(ProbeEndpoint, AnswersFromRealServersAndWithinTheScrapeTimeout) {
  auto site = std::make_unique<AnsweringSite>(31);
  // And a profile whose NTP server's name ends the run after its TFTP check
  // answered.
  Endpoint endpoint(Scratch(site->Ini(3) +
                            "[mixed]\r\ntftp=127.0.0.31\r\ntftpfile=test/centrex.txt\r\n"
                            "ntp=bad host\r\n"
                            "[half]\r\ntftp=127.0.0.31\r\ntftpfile=test/centrex.txt\r\n"
                            "dns=127.0.0.34\r\n"));

  // The silent profile's run takes 12 s; Prometheus waits 1.5 s.
  auto silent = std::async(std::launch::async, [&] { return endpoint.Probe("connect", "1.5"); });
  // Meanwhile the answering profile is not held up.
  const Answer centrex = endpoint.Probe("centrex");
  const Answer connect = silent.get();

  EXPECT_EQ(centrex.Status, 200);
  // About half a second (the TFTP download's last wait); held up behind the
  // silent run it would take 12 s, or end at its own 9.5 s with 0.
  EXPECT_LT(centrex.Seconds, 3.0);
  for (const char* line :
       {"probe_success 1\n", "tolvane_probe_run_ended 1\n",
        "tolvane_check_success{check=\"tftp\",server=\"127.0.0.31\",family=\"ipv4\"} 1\n",
        "tolvane_tftp_size_bytes{check=\"tftp\",server=\"127.0.0.31\",family=\"ipv4\"} 7\n",
        "tolvane_check_success{check=\"ntp\",server=\"127.0.0.32\",family=\"ipv4\"} 1\n",
        "tolvane_dns_records{check=\"dns\",server=\"127.0.0.33\",family=\"ipv4\",verdict=\"full\"} "
        "3\n"})
    EXPECT_NE(centrex.Body.find(line), std::string::npos) << line << centrex.Body;
  EXPECT_TRUE(std::regex_search(
      centrex.Body, std::regex("\ntolvane_ntp_round_trip_seconds\\{check=\"ntp\",server="
                               "\"127.0.0.32\",family=\"ipv4\"\\} [0-9.e-]+\n")))
      << centrex.Body;

  // The error that ended the run is no success, whatever answered before it.
  {
    StubLookup lookup;  // knows no name
    const Answer mixed = endpoint.Probe("mixed");
    for (const char* line :
         {"probe_success 0\n", "tolvane_probe_run_ended 1\n",
          "tolvane_check_success{check=\"tftp\",server=\"127.0.0.31\",family=\"ipv4\"} 1\n"})
      EXPECT_NE(mixed.Body.find(line), std::string::npos) << line << mixed.Body;
  }

  // Answered before the run ended (its DNS server is silent): the check
  // that did end is in the answer.
  {
    const Answer half = endpoint.Probe("half", "1.5");
    for (const char* line :
         {"probe_success 0\n", "tolvane_probe_run_ended 0\n",
          "tolvane_check_success{check=\"tftp\",server=\"127.0.0.31\",family=\"ipv4\"} 1\n",
          "tolvane_tftp_size_bytes{check=\"tftp\",server=\"127.0.0.31\",family=\"ipv4\"} 7\n"})
      EXPECT_NE(half.Body.find(line), std::string::npos) << line << half.Body;
    EXPECT_EQ(half.Body.find("check=\"dns\""), std::string::npos) << half.Body;
  }

  EXPECT_EQ(connect.Status, 200);
  EXPECT_GT(connect.Seconds, 0.9);
  EXPECT_LT(connect.Seconds, 1.5);
  EXPECT_NE(connect.Body.find("probe_success 0\n"), std::string::npos) << connect.Body;
  EXPECT_NE(connect.Body.find("tolvane_probe_run_ended 0\n"), std::string::npos) << connect.Body;
  // The answer out, the run is stopped, and it ends before the test
  // program does.
  site.reset();
  EXPECT_TRUE(
      WaitUntil([&] { return endpoint.Server.RunsInFlight() == 0; }, std::chrono::seconds(6)));
}

// A run that outlives its scrape is stopped once the answer is out: it ends
// with the exchange in flight instead of waiting out every silent server,
// and gives its one slot to the next scrape.
TEST(ProbeEndpoint, ARunThatOutlivesItsScrapeIsStoppedAndFreesItsSlot) {
  AnsweringSite site(41);
  TProbeLimits limits;
  limits.Runs = 1;
  // Connect: three silent DNS servers, 4 s each.
  Endpoint endpoint(Scratch(site.Ini(3)), limits);

  EXPECT_NE(endpoint.Probe("connect", "1").Body.find("tolvane_probe_run_ended 0\n"),
            std::string::npos);
  // Right after the answer: not 3 s later, when the DNS wait in flight
  // would run out, nor 11 s, at the run's own end.
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(
      WaitUntil([&] { return endpoint.Server.RunsInFlight() == 0; }, std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count(),
            1.5);
  const Answer next = endpoint.Probe("centrex", "5");
  EXPECT_NE(next.Body.find("probe_success 1\n"), std::string::npos) << next.Body;
  const std::string metrics = Get(endpoint.Server.Port(), "/metrics").Body;
  for (const char* line : {"tolvane_probe_scrapes_total{outcome=\"timeout\"} 1\n",
                           "tolvane_probe_scrapes_total{outcome=\"success\"} 1\n",
                           "tolvane_probe_scrapes_total{outcome=\"no_slot\"} 0\n"})
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
}

// A Range header asks for parts of the answer, each with headers of its
// own: a thousand overlapping ranges of a small request would make the
// answer hundreds of times the request. The endpoint always sends the
// answer whole.
TEST(ProbeEndpoint, ARangeGetsTheWholeAnswer) {
  Endpoint endpoint(Scratch("[centrex]\r\n"));
  std::string ranges = "bytes=0-";
  for (int i = 0; i < 999; ++i) ranges += ",0-";
  const std::string plain =
      RawAnswer(endpoint.Server.Port(), "GET /probe?target=centrex HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string ranged =
      RawAnswer(endpoint.Server.Port(),
                "GET /probe?target=centrex HTTP/1.1\r\nHost: x\r\nRange: " + ranges + "\r\n\r\n");
  EXPECT_EQ(StatusOf(ranged), 200);
  EXPECT_EQ(ranged.find("Content-Range"), std::string::npos);
  EXPECT_LT(ranged.size(), plain.size() + 200) << ranged.substr(0, 400);
}

// Connections that send nothing, many at once or a steady trickle of new
// ones, take nothing from a scrape: it and /metrics are answered at once.
// The idle ones come from another loopback address than the scrapes, as an
// attacker's would, and a few from the scrapes' own.
TEST(ProbeEndpoint, IdleConnectionsDoNotHoldUpAScrape) {
  TProbeLimits limits;
  limits.ReadTimeoutSeconds = 1;
  // connect's one DNS server is bound and silent: its run takes 4 s.
  const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(53);
  ::inet_pton(AF_INET, "127.0.0.77", &at.sin_addr);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  Endpoint endpoint(Scratch("[centrex]\r\n[connect]\r\ndns=127.0.0.77\r\n"), limits);
  const int port = endpoint.Server.Port();
  // A scrape whose answer is due well after the time a request has to
  // arrive is answered all the same, when it is due.
  auto waiting = std::async(std::launch::async, [&] { return endpoint.Probe("connect", "2.5"); });
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(ConnectTo(port, "127.0.0.9"));
  for (int i = 0; i < 20; ++i) idle.push_back(ConnectTo(port));
  // Held up, an answer would wait a whole read limit (1 s here) for each
  // batch of idle connections ahead of it; answered at once, it takes
  // milliseconds, and a sanitizer build on a busy machine some hundreds.
  constexpr double kAtOnce = 0.9;
  const Answer metrics = Get(port, "/metrics");
  EXPECT_EQ(metrics.Status, 200);
  EXPECT_LT(metrics.Seconds, kAtOnce);
  const Answer probe = Get(port, "/probe?target=centrex");
  EXPECT_EQ(probe.Status, 200);
  EXPECT_LT(probe.Seconds, kAtOnce);

  // Ten new idle connections a second for six seconds, each left open;
  // the scrapes meanwhile keep being answered at once.
  double slowest = 0;
  int answered = 0;
  const auto started = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - started < std::chrono::seconds(6)) {
    for (int i = 0; i < 5; ++i) idle.push_back(ConnectTo(port, "127.0.0.10"));
    const Answer answer = Get(port, answered % 2 ? "/metrics" : "/probe?target=centrex");
    answered += answer.Status == 200;
    slowest = std::max(slowest, answer.Seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(500) -
                                std::chrono::duration<double>(std::min(answer.Seconds, 0.5)));
  }
  EXPECT_GE(answered, 9);
  EXPECT_LT(slowest, kAtOnce);
  const Answer late = waiting.get();
  EXPECT_EQ(late.Status, 200);
  EXPECT_GT(late.Seconds, 1.5);
  EXPECT_NE(late.Body.find("tolvane_probe_run_ended 0\n"), std::string::npos) << late.Body;
  for (const int fd : idle)
    if (fd >= 0) ::close(fd);
  ::close(silent);
}

// A connection serves one request after another (Prometheus keeps its
// connections), and one left open after an answer is closed once the
// time for its next request has passed.
TEST(ProbeEndpoint, AKeptConnectionServesAgainAndIsClosedWhenIdle) {
  TProbeLimits limits;
  limits.ReadTimeoutSeconds = 1;
  Endpoint endpoint(Scratch("[centrex]\r\n"), limits);
  const int fd = ConnectTo(endpoint.Server.Port());
  ASSERT_GE(fd, 0);
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string reply;
  char chunk[4096];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    // Each answer whole (its Content-Length) before the next request.
    for (;;) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      ASSERT_GT(n, 0) << "answer " << i + 1;
      reply.append(chunk, static_cast<std::size_t>(n));
      const std::size_t head = reply.find("\r\n\r\n");
      const std::size_t length = reply.find("Content-Length: ");
      if (head != std::string::npos && length != std::string::npos &&
          reply.size() >= head + 4 + std::stoul(reply.substr(length + 16)))
        break;
    }
    EXPECT_EQ(StatusOf(reply), 200) << "answer " << i + 1;
    EXPECT_EQ(reply.find("Connection: close"), std::string::npos);
    reply.clear();
  }
  const auto idle = std::chrono::steady_clock::now();
  EXPECT_EQ(::recv(fd, chunk, sizeof chunk, 0), 0);  // closed, within the receive's 10 s
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - idle).count(), 3.0);
  ::close(fd);
}

// A port that another endpoint (or any program) listens on is not shared:
// the second one cannot bind, so no scrape reaches the wrong INI.
TEST(ProbeEndpoint, ATakenPortIsNotShared) {
  Endpoint first(Scratch("[centrex]\r\n"));
  TProbeServer second(Scratch("[centrex]\r\n"));
  EXPECT_FALSE(second.Bind("127.0.0.1", first.Server.Port()));
}

// Scrapes that wait long on a silent profile, many at once, share one run,
// and leave /metrics and the other profiles answered.
TEST(ProbeEndpoint, LongScrapesOfASilentProfileHoldNeitherRunsNorThreads) {
  AnsweringSite site(46);
  Endpoint endpoint(Scratch(site.Ini(3)));
  const int threads = TProbeLimits().Runs + 8;
  std::vector<std::future<Answer>> scrapes;
  for (int i = 0; i < threads; ++i)
    scrapes.push_back(
        std::async(std::launch::async, [&] { return endpoint.Probe("connect", "8"); }));
  ASSERT_TRUE(WaitUntil([&] { return endpoint.Server.RunsInFlight() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(endpoint.Server.RunsInFlight(), 1);
  const Answer metrics = Get(endpoint.Server.Port(), "/metrics");
  EXPECT_EQ(metrics.Status, 200);
  // Behind the scrapes it would wait their 7.5 s.
  EXPECT_LT(metrics.Seconds, 2.0);
  const Answer centrex = endpoint.Probe("centrex", "5");
  EXPECT_NE(centrex.Body.find("probe_success 1\n"), std::string::npos) << centrex.Body;
  int answered = 0;
  for (auto& scrape : scrapes) answered += scrape.get().Status == 200 ? 1 : 0;
  EXPECT_EQ(answered, threads);
  const std::string counts = Get(endpoint.Server.Port(), "/metrics").Body;
  // Every one of them waited on the one run, and was answered when its time
  // was up.
  EXPECT_NE(counts.find("tolvane_probe_scrapes_total{outcome=\"timeout\"} " +
                        std::to_string(threads) + "\n"),
            std::string::npos)
      << counts;
}

}  // namespace
