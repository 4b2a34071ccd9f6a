// The probe endpoint under Prometheus's kind of load: the time and peak
// memory of tolvane_exporter for one scrape of a profile whose real
// servers answer, and for 20 scrapes at once, 10 of each profile. The
// program runs whole, without CAP_SYS_TIME, in this benchmark's own network
// namespace, against real in.tftpd, chronyd and named on the standard ports
// of loopback addresses of their own; each measurement starts a fresh
// endpoint, so that its peak memory (VmHWM) is that of the measured scrapes
// alone. A scrape whose probe_success is not 1 fails the benchmark.
//
// Then, with wrk (Debian's), the endpoint's own throughput: scrapes a
// second and the latency's median and 99th percentile at 1, 20 and 100
// connections kept open, of /metrics and of /probe of a profile that names
// no server (what each scrape costs the endpoint: HTTP, a slot, a run's
// thread, the exposition; a real run adds its servers' time).
//
//   bench_probe [--reps=N] [--wrk-seconds=S]   N rounds of each (default 9),
//                                              medians shown; S seconds of
//                                              wrk a row (default 5, 0: none)

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "probe/ProbeSites.h"
#include "support/servers/ChildProcess.h"
#include "support/servers/Isolation.h"

namespace {

const int kPort = 9115;

// VmHWM of a process, in KiB.
long PeakRssKib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class Endpoint {
 public:
  explicit Endpoint(const std::string& ini)
      : FProcess({"capsh", "--drop=cap_sys_time", "--", "-c",
                  "exec '" + std::string(TOLVANE_EXPORTER_PROGRAM) + "' --ini '" + ini +
                      "' 127.0.0.1:" + std::to_string(kPort)}) {
    if (!WaitUntil([] { return Get(kPort, "/metrics").Status == 200; }))
      throw std::runtime_error("the endpoint did not start");
  }
  int Pid() const { return FProcess.Pid(); }

 private:
  ChildProcess FProcess;
};

void Check(const Answer& answer, const std::string& what) {
  if (answer.Status != 200 || answer.Body.find("probe_success 1\n") == std::string::npos)
    throw std::runtime_error(what + ": no probe_success 1:\n" + answer.Body);
}

// wrk's "Requests/sec" and its latency percentile Which ("50%", "99%") in
// its report, in the units it prints them.
std::string WrkField(const std::string& report, const std::string& which) {
  std::size_t at = report.find("\n" + which);
  if (at == std::string::npos) {
    at = report.find(" " + which);
    if (at == std::string::npos) return "?";
  }
  at = report.find_first_not_of(" \t", report.find(which, at) + which.size());
  return report.substr(at, report.find_first_of(" \n", at) - at);
}

std::string Wrk(const std::string& url, int connections, int seconds) {
  const std::string command = "wrk -t" + std::to_string(std::min(connections, 4)) + " -c" +
                              std::to_string(connections) + " -d" + std::to_string(seconds) +
                              "s --latency '" + url + "' 2>&1";
  std::string report;
  if (std::FILE* out = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) report.append(chunk, n);
    if (::pclose(out) != 0) throw std::runtime_error("wrk failed:\n" + report);
  }
  if (report.find("Non-2xx") != std::string::npos ||
      report.find("Socket errors") != std::string::npos)
    throw std::runtime_error("wrk saw errors:\n" + report);
  return report;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 9;
  int wrkSeconds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--reps=", 0) == 0) {
      reps = std::max(1, std::stoi(a.substr(7)));
    } else if (a.rfind("--wrk-seconds=", 0) == 0) {
      wrkSeconds = std::max(0, std::stoi(a.substr(14)));
    } else {
      std::cerr << "usage: bench_probe [--reps=N] [--wrk-seconds=S]\n";
      return 2;
    }
  }
  try {
    IsolateNetwork();
    AnsweringSite site(61);
    const std::string dir = MakeTempDir("tolvane-bench-probe");
    // Both profiles name the same answering servers.
    std::string profile =
        "tftp=127.0.0.61\r\ntftpfile=test/centrex.txt\r\nntp=127.0.0.62\r\ndns=127.0.0.63\r\n";
    const std::string ini = "[centrex]\r\n" + profile + "[connect]\r\n" + profile;
    WriteFile(dir + "/site.ini", ini);

    std::vector<double> oneMs, oneKib, manyMs, manyKib;
    long idleKib = 0;
    for (int r = 0; r < reps; ++r) {
      Endpoint endpoint(dir + "/site.ini");
      idleKib = PeakRssKib(endpoint.Pid());
      const Answer one = Get(kPort, "/probe?target=centrex");
      Check(one, "one scrape");
      oneMs.push_back(one.Seconds * 1000);
      oneKib.push_back(static_cast<double>(PeakRssKib(endpoint.Pid())));
    }
    for (int r = 0; r < reps; ++r) {
      Endpoint endpoint(dir + "/site.ini");
      std::vector<Answer> answers(20);
      std::vector<std::thread> threads;
      const auto started = std::chrono::steady_clock::now();
      for (int i = 0; i < 20; ++i)
        threads.emplace_back([&, i] {
          answers[i] = Get(kPort, i % 2 ? "/probe?target=connect" : "/probe?target=centrex");
        });
      for (std::thread& t : threads) t.join();
      manyMs.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
              .count());
      for (const Answer& answer : answers) Check(answer, "20 scrapes at once");
      manyKib.push_back(static_cast<double>(PeakRssKib(endpoint.Pid())));
    }
    std::vector<std::string> wrkRows;
    if (wrkSeconds > 0 && !FindProgram("wrk").empty()) {
      WriteFile(dir + "/empty.ini", "[centrex]\r\n" + profile + "[connect]\r\n");
      Endpoint endpoint(dir + "/empty.ini");
      for (const char* path : {"/metrics", "/probe?target=connect"}) {
        for (const int connections : {1, 20, 100}) {
          const std::string report =
              Wrk("http://127.0.0.1:" + std::to_string(kPort) + path, connections, wrkSeconds);
          char row[160];
          std::snprintf(row, sizeof row, "%-24s %4d  %12s  %10s  %10s", path, connections,
                        WrkField(report, "Requests/sec:").c_str(), WrkField(report, "50%").c_str(),
                        WrkField(report, "99%").c_str());
          wrkRows.push_back(row);
        }
      }
    }
    RemoveTree(dir);

    std::printf("The probe endpoint (tolvane_exporter), medians of %d\n", reps);
    std::printf("%-46s %10.1f ms\n", "one scrape, answer time", Median(oneMs));
    std::printf("%-46s %10.1f MB\n", "peak RSS after start, no scrape", idleKib / 1024.0);
    std::printf("%-46s %10.1f MB\n", "peak RSS after one scrape", Median(oneKib) / 1024.0);
    std::printf("%-46s %10.1f ms\n", "20 scrapes at once (2 profiles), all answered",
                Median(manyMs));
    std::printf("%-46s %10.1f MB\n", "peak RSS after 20 scrapes at once", Median(manyKib) / 1024.0);
    if (!wrkRows.empty()) {
      std::printf("\nwrk, %d s a row, connections kept open (connect names no server)\n",
                  wrkSeconds);
      std::printf("%-24s %4s  %12s  %10s  %10s\n", "path", "conn", "requests/s", "p50", "p99");
      for (const std::string& row : wrkRows) std::printf("%s\n", row.c_str());
    }
  } catch (const std::exception& e) {
    std::cerr << "bench_probe: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
