// The probe endpoint's decisions without HTTP: which request is refused with
// which status before any run starts, how the scrape timeout is read, how an
// answer keeps to its time while a run goes on, and that a run that fails in
// any way is a failed scrape. The runs here are stand-ins, so these tests
// need no server and run in both builds.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/uMainDNS.h"
#include "app/uMainNTP.h"
#include "check/ProbeRoutes.h"
#include "platform/SysUtils.h"
#include "support/servers/ChildProcess.h"

namespace {

using THeaders = std::vector<std::pair<std::string_view, std::string_view>>;
using TStop = std::shared_ptr<TIdStopEvent>;

TProbeRequest Request(std::string_view method, std::string_view path, std::string_view query = "",
                      THeaders headers = {}) {
  return {method, path, query, std::move(headers)};
}

THeadlessRun AnsweredRun() {
  THeadlessRun run;
  TNtpFound ntp;
  ntp.HasTime = true;
  ntp.OffsetSeconds = 0.001;
  ntp.RoundTripSeconds = 0.002;
  run.Findings.emplace_back(NtpCheckKind, "127.0.0.1", ntp);
  run.Findings.back().Seconds = 0.01;
  return run;
}

// The profiles of the INI these routes stand in front of, as it writes them.
std::optional<std::string> TwoProfiles(const std::string& target) {
  for (const char* profile : {"centrex", "connect"})
    if (SameText(target, profile)) return std::string(profile);
  return std::nullopt;
}

bool Has(const std::string& text, const std::string& line) {
  return text.find(line) != std::string::npos;
}

TEST(ProbeRoutes, RefuseAllButAGetOfOneKnownProfileBeforeAnyRun) {
  std::mutex mutex;
  std::vector<std::string> ran;
  TProbeRoutes routes(
      {},
      [&](const std::string& profile, const TStop&) {
        std::lock_guard lock(mutex);
        ran.push_back(profile);
        return AnsweredRun();
      },
      TwoProfiles);
  const char* const timeout = "X-Prometheus-Scrape-Timeout-Seconds";
  const struct {
    const char* Name;
    TProbeRequest Request;
    int Status;
    const char* Says = "";  // what the body holds besides
  } cases[] = {
      {"a profile", Request("GET", "/probe", "target=centrex"), 200},
      {"its name in capitals", Request("GET", "/probe", "target=CONNECT"), 200},
      {"in %XX", Request("GET", "/probe", "t%61rget=%63entrex"), 200},
      {"no query", Request("GET", "/probe"), 400},
      {"no value", Request("GET", "/probe", "target"), 400},
      {"an empty value", Request("GET", "/probe", "target="), 400},
      {"no name", Request("GET", "/probe", "=centrex"), 400},
      {"a space before", Request("GET", "/probe", "target=+centrex"), 400},
      {"the target twice", Request("GET", "/probe", "target=centrex&target=centrex"), 400,
       "more than once"},
      // A job copied from a blackbox exporter's configuration.
      {"a module", Request("GET", "/probe", "module=dns&target=centrex"), 400,
       "takes target=PROFILE only"},
      {"another parameter", Request("GET", "/probe", "target=centrex&port=53"), 400,
       "unknown parameter 'port'"},
      {"a debug run", Request("GET", "/probe", "target=centrex&debug=true"), 200,
       "Judgement of each check:\nntp 127.0.0.1: OK\n"},
      {"debug off", Request("GET", "/probe", "debug=false&target=centrex"), 200},
      {"debug, yes", Request("GET", "/probe", "target=centrex&debug=yes"), 400, "true or false"},
      {"debug alone", Request("GET", "/probe", "debug=true"), 400, "no target"},
      {"health", Request("GET", "/-/healthy"), 200, "Healthy"},
      {"the landing page", Request("GET", "/"), 200, "<a href=\"/metrics\">"},
      {"another parameter after ;", Request("GET", "/probe", "target=centrex;port=53"), 400},
      {"another parameter in %XX", Request("GET", "/probe", "target=centrex%26port=53"), 400},
      {"a second value", Request("GET", "/probe", "target=connect=centrex"), 400},
      {"a second value in %XX", Request("GET", "/probe", "target=connect%3Dcentrex"), 400},
      {"a second target in %XX", Request("GET", "/probe", "target=connect%26target=centrex"), 400},
      {"the = in %XX", Request("GET", "/probe", "target%3Dcentrex"), 400},
      {"a host", Request("GET", "/probe", "target=127.0.0.1"), 400, "no such section"},
      {"a scrape timeout", Request("GET", "/probe", "target=centrex", {{timeout, "2.5"}}), 200},
      {"its name in any case",
       Request("GET", "/probe", "target=centrex", {{"x-prometheus-scrape-timeout-seconds", "-1"}}),
       400},
      {"a zero timeout", Request("GET", "/probe", "target=centrex", {{timeout, "0"}}), 400},
      // Below a second no check could answer: such a scrape would only
      // start a run that nobody waits for.
      {"a millisecond", Request("GET", "/probe", "target=centrex", {{timeout, "0.001"}}), 400},
      {"a subnormal timeout", Request("GET", "/probe", "target=centrex", {{timeout, "1e-320"}}),
       400},
      {"just below a second", Request("GET", "/probe", "target=centrex", {{timeout, "0.999"}}),
       400},
      {"a second", Request("GET", "/probe", "target=centrex", {{timeout, "1"}}), 200},
      {"an empty timeout", Request("GET", "/probe", "target=centrex", {{timeout, ""}}), 400},
      {"a timeout with a unit", Request("GET", "/probe", "target=centrex", {{timeout, "5s"}}), 400},
      {"an endless timeout", Request("GET", "/probe", "target=centrex", {{timeout, "inf"}}), 400},
      {"a timeout out of range", Request("GET", "/probe", "target=centrex", {{timeout, "1e999"}}),
       400},
      {"not a number", Request("GET", "/probe", "target=centrex", {{timeout, "nan"}}), 400},
      {"two timeouts", Request("GET", "/probe", "target=centrex", {{timeout, "5"}, {timeout, "5"}}),
       400},
      {"an empty body", Request("GET", "/probe", "target=centrex", {{"Content-Length", "0"}}), 200},
      {"a body", Request("GET", "/probe", "target=centrex", {{"content-length", "3"}}), 400},
      {"a chunked body",
       Request("GET", "/probe", "target=centrex", {{"Transfer-Encoding", "chunked"}}), 400},
      {"POST", Request("POST", "/probe", "target=centrex"), 405},
      {"HEAD", Request("HEAD", "/metrics"), 405},
      {"/metrics", Request("GET", "/metrics"), 200},
      {"parameters for /metrics", Request("GET", "/metrics", "x=1"), 400},
      {"another path", Request("GET", "/probe/../etc", "target=centrex"), 404},
      {"the path in capitals", Request("GET", "/Probe", "target=centrex"), 404},
  };
  int probes = 0;
  for (const auto& c : cases) {
    const TProbeResponse response = routes.Answer(c.Request);
    EXPECT_EQ(response.Status, c.Status) << c.Name;
    // A refusal says why.
    if (c.Status == 400) {
      EXPECT_GT(response.Body.size(), 1u) << c.Name;
    }
    EXPECT_TRUE(Has(response.Body, c.Says)) << c.Name << "\n" << response.Body;
    if (c.Request.Headers.size() == 1 && c.Status == 400 &&
        SameText(std::string(c.Request.Headers[0].first), timeout)) {
      EXPECT_TRUE(Has(response.Body, "X-Prometheus-Scrape-Timeout-Seconds")) << c.Name;
    }
    if (c.Status == 405) {
      EXPECT_EQ(response.Headers, (THeaders{{"Allow", "GET"}})) << c.Name;
    }
    if (c.Status == 200 && c.Request.Path == "/probe") {
      ++probes;
      EXPECT_TRUE(Has(response.Body, "\nprobe_success 1\n")) << c.Name << "\n" << response.Body;
      EXPECT_EQ(response.ContentType, Has(std::string(c.Request.Query), "debug=true")
                                          ? "text/plain; charset=utf-8"
                                          : "text/plain; version=0.0.4; charset=utf-8")
          << c.Name;
    }
  }
  // Only the probes answered with 200 ran, each as the INI names its profile.
  EXPECT_EQ(ran.size(), static_cast<std::size_t>(probes));
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "connect"), 1);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "centrex"), probes - 1);
}

// The landing page links each profile's probe, its name escaped for HTML
// and for the query; /metrics has the endpoint's version.
TEST(ProbeRoutes, TheLandingPageLinksEveryProfileEscaped) {
  TProbeRoutes routes(
      {}, [](const std::string&, const TStop&) { return AnsweredRun(); }, TwoProfiles,
      [] {
        return std::vector<std::string>{"centrex", "<b>\"Lab\" & 2</b>"};
      });
  const TProbeResponse page = routes.Answer(Request("GET", "/"));
  EXPECT_EQ(page.ContentType, "text/html; charset=utf-8");
  for (const char* part : {"<a href=\"/metrics\">", "<a href=\"/probe?target=centrex\">centrex</a>",
                           "<a href=\"/probe?target=%3Cb%3E%22Lab%22%20%26%202%3C%2Fb%3E\">"
                           "&lt;b&gt;&quot;Lab&quot; &amp; 2&lt;/b&gt;</a>",
                           "<a href=\"/probe?target=centrex&amp;debug=true\">debug</a>"})
    EXPECT_TRUE(Has(page.Body, part)) << part << "\n" << page.Body;
  EXPECT_FALSE(Has(page.Body, "<b>")) << page.Body;
  EXPECT_TRUE(
      Has(routes.Answer(Request("GET", "/metrics")).Body, "\ntolvane_build_info{version=\""));
}

// A stand-in run that goes on until it is let go (or 20 seconds have
// passed), and then answers.
class THeldRun {
 public:
  TProbeRoutes::TRunProfile Function() const {
    return [state = FState](const std::string&, const TStop& stop) {
      std::unique_lock lock(state->Mutex);
      ++state->Starts;
      state->Stop = stop;
      state->Free.wait_for(lock, std::chrono::seconds(20), [&] { return state->Open; });
      return AnsweredRun();
    };
  }
  // Whether the routes have stopped the run they started.
  bool Stopped() const {
    std::lock_guard lock(FState->Mutex);
    return FState->Stop && FState->Stop->Signaled();
  }
  int Starts() const {
    std::lock_guard lock(FState->Mutex);
    return FState->Starts;
  }
  void LetGo() const {
    {
      std::lock_guard lock(FState->Mutex);
      FState->Open = true;
    }
    FState->Free.notify_all();
  }

 private:
  struct TState {
    std::mutex Mutex;
    std::condition_variable Free;
    bool Open = false;
    int Starts = 0;
    TStop Stop;
  };
  std::shared_ptr<TState> FState = std::make_shared<TState>();
};

TEST(ProbeRoutes, AnswerWhenDueAndKeepTheSlotOfARunThatGoesOn) {
  THeldRun held;
  TProbeLimits limits;
  limits.Runs = 1;
  limits.MaxTimeout = 1;
  TProbeRoutes routes(limits, held.Function(), TwoProfiles);
  const char* const timeout = "X-Prometheus-Scrape-Timeout-Seconds";

  // Prometheus would wait 100 s; the endpoint takes 1 at most, and answers
  // while the run goes on.
  const TProbeResponse first =
      routes.Answer(Request("GET", "/probe", "target=connect", {{timeout, "100"}}));
  EXPECT_EQ(first.Status, 200);
  EXPECT_EQ(first.ContentType, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_TRUE(Has(first.Body, "\nprobe_success 0\n")) << first.Body;
  EXPECT_TRUE(Has(first.Body, "\ntolvane_probe_run_ended 0\n")) << first.Body;
  EXPECT_EQ(routes.RunsInFlight(), 1);
  // The answer is out: the run is asked to stop, which this one does not
  // do at once.
  EXPECT_TRUE(held.Stopped());
  // The one slot is held, so the next scrape gets none within its time.
  const TProbeResponse second =
      routes.Answer(Request("GET", "/probe", "target=centrex", {{timeout, "1"}}));
  EXPECT_TRUE(Has(second.Body, "\nprobe_success 0\n")) << second.Body;
  const std::string metrics = routes.Answer(Request("GET", "/metrics")).Body;
  for (const char* line : {"tolvane_probe_scrapes_total{outcome=\"timeout\"} 1\n",
                           "tolvane_probe_scrapes_total{outcome=\"no_slot\"} 1\n",
                           "tolvane_probe_scrapes_total{outcome=\"success\"} 0\n",
                           "tolvane_probe_runs_in_flight 1\n", "tolvane_probe_run_slots 1\n"})
    EXPECT_TRUE(Has(metrics, line)) << line << metrics;

  // Once the run has ended, the slot is free again.
  held.LetGo();
  ASSERT_TRUE(WaitUntil([&] { return routes.RunsInFlight() == 0; }));
  const TProbeResponse third = routes.Answer(Request("GET", "/probe", "target=centrex"));
  EXPECT_TRUE(Has(third.Body, "\nprobe_success 1\n")) << third.Body;
  EXPECT_TRUE(Has(routes.Answer(Request("GET", "/metrics")).Body,
                  "tolvane_probe_scrapes_total{outcome=\"success\"} 1\n"));
}

// Scrapes of one profile at once share its run, each answered within its
// own time; /metrics meanwhile answers at once.
TEST(ProbeRoutes, ScrapesOfAProfileJoinItsRunInFlight) {
  THeldRun held;
  TProbeLimits limits;
  limits.Runs = 8;
  limits.WaitersPerRun = 6;
  TProbeRoutes routes(limits, held.Function(), TwoProfiles);
  const char* const timeout = "X-Prometheus-Scrape-Timeout-Seconds";
  const auto scrape = [&](const char* seconds) {
    return routes.Answer(Request("GET", "/probe", "target=connect", {{timeout, seconds}}));
  };
  std::vector<std::thread> scrapes;
  std::vector<TProbeResponse> answers(6);
  for (std::size_t i = 0; i < answers.size(); ++i)
    scrapes.emplace_back([&, i] { answers[i] = scrape(i == 0 ? "1" : "10"); });
  ASSERT_TRUE(WaitUntil([&] { return held.Starts() == 1; }));
  // The run is in flight and holds no lock of the endpoint's: /metrics is
  // answered while it goes.
  const auto asked = std::chrono::steady_clock::now();
  const TProbeResponse metrics = routes.Answer(Request("GET", "/metrics"));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  EXPECT_TRUE(Has(metrics.Body, "tolvane_probe_runs_in_flight 1\n")) << metrics.Body;
  // The scrape with a second has been answered without the run, which goes
  // on for the others.
  scrapes[0].join();
  EXPECT_TRUE(Has(answers[0].Body, "\ntolvane_probe_run_ended 0\n")) << answers[0].Body;
  EXPECT_FALSE(held.Stopped());
  held.LetGo();
  for (std::size_t i = 1; i < scrapes.size(); ++i) {
    scrapes[i].join();
    EXPECT_TRUE(Has(answers[i].Body, "\nprobe_success 1\n")) << i << answers[i].Body;
  }
  EXPECT_EQ(held.Starts(), 1);
}

// Scrapes that each leave at once (the shortest timeout, again and again)
// leave at most one run of their profile in flight, and a scrape of
// another profile still gets a slot.
TEST(ProbeRoutes, ShortScrapesOfASilentProfileDoNotTakeTheSlots) {
  THeldRun silent;
  TProbeLimits limits;
  limits.Runs = 2;
  TProbeRoutes routes(
      limits,
      [&, silentRun = silent.Function()](const std::string& profile, const TStop& stop) {
        return profile == "connect" ? silentRun(profile, stop) : AnsweredRun();
      },
      TwoProfiles);
  const char* const timeout = "X-Prometheus-Scrape-Timeout-Seconds";
  std::vector<std::thread> scrapes;
  for (int i = 0; i < 16; ++i)
    scrapes.emplace_back([&] {
      routes.Answer(Request("GET", "/probe", "target=connect", {{timeout, "1"}}));
    });
  for (std::thread& t : scrapes) t.join();
  EXPECT_EQ(silent.Starts(), 1);
  EXPECT_LE(routes.RunsInFlight(), 1);
  const TProbeResponse real =
      routes.Answer(Request("GET", "/probe", "target=centrex", {{timeout, "2"}}));
  EXPECT_TRUE(Has(real.Body, "\nprobe_success 1\n")) << real.Body;
  silent.LetGo();
  ASSERT_TRUE(WaitUntil([&] { return routes.RunsInFlight() == 0; }));
}

// An answer due before the run has ended holds the checks that did end.
TEST(ProbeRoutes, AnAnswerBeforeTheRunEndedHoldsTheChecksThatEnded) {
  THeldRun held;
  const TProbeRoutes::TRunProfile heldRun = held.Function();
  TProbeRoutes routes(
      {},
      [&](const std::string& profile, const TStop& stop) {
        TellCheckEnded(AnsweredRun().Findings.front());
        return heldRun(profile, stop);
      },
      TwoProfiles);
  const TProbeResponse answer = routes.Answer(
      Request("GET", "/probe", "target=connect", {{"X-Prometheus-Scrape-Timeout-Seconds", "1"}}));
  for (const char* line :
       {"\nprobe_success 0\n", "\ntolvane_probe_run_ended 0\n",
        "\ntolvane_check_success{check=\"ntp\",server=\"127.0.0.1\",family=\"\"} 1\n",
        "\ntolvane_check_duration_seconds{check=\"ntp\",server=\"127.0.0.1\",family=\"\"} "
        "0.01\n"})
    EXPECT_TRUE(Has(answer.Body, line)) << line << answer.Body;
  EXPECT_TRUE(Has(routes.Answer(Request("GET", "/metrics")).Body,
                  "tolvane_probe_scrapes_total{outcome=\"timeout\"} 1\n"));
  held.LetGo();
  ASSERT_TRUE(WaitUntil([&] { return routes.RunsInFlight() == 0; }));
}

TEST(ProbeRoutes, ARunThatFailsInAnyWayIsAFailedScrape) {
  const struct {
    const char* Name;
    TProbeRoutes::TRunProfile Run;
  } cases[] = {
      {"it throws",
       [](const std::string&, const TStop&) -> THeadlessRun {
         throw std::runtime_error("no INI");
       }},
      {"it throws something else",
       [](const std::string&, const TStop&) -> THeadlessRun { throw 1; }},
      {"it ended early",
       [](const std::string&, const TStop&) {
         THeadlessRun run = AnsweredRun();
         run.RunError = "Socket Error # 10054";
         return run;
       }},
      {"a check did not answer",
       [](const std::string&, const TStop&) {
         THeadlessRun run = AnsweredRun();
         run.Findings.emplace_back(DnsCheckKind, "127.0.0.2", TDnsFound{});
         run.Findings.back().Answered = false;
         return run;
       }},
      {"the profile has no check", [](const std::string&, const TStop&) { return THeadlessRun(); }},
  };
  for (const auto& c : cases) {
    TProbeRoutes routes({}, c.Run, TwoProfiles);
    const TProbeResponse response = routes.Answer(Request("GET", "/probe", "target=centrex"));
    EXPECT_EQ(response.Status, 200) << c.Name;
    EXPECT_TRUE(Has(response.Body, "\nprobe_success 0\n")) << c.Name << "\n" << response.Body;
    EXPECT_TRUE(Has(response.Body, "\ntolvane_probe_run_ended 1\n")) << c.Name;
    EXPECT_TRUE(Has(routes.Answer(Request("GET", "/metrics")).Body,
                    "tolvane_probe_scrapes_total{outcome=\"failure\"} 1\n"))
        << c.Name;
    EXPECT_TRUE(WaitUntil([&] { return routes.RunsInFlight() == 0; })) << c.Name;
  }
}

}  // namespace
