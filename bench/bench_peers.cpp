// Ours against the programs users would pick instead, on the very same
// servers of this benchmark's own network namespace:
//
//   - the probe endpoint against blackbox_exporter: each asks the same named
//     for the service host name's records (ANY), each pinned to the same two
//     CPUs, each loaded by wrk for a while at 1, 20 and 100 connections: the
//     scrapes a second, the median and 99th percentile answer times, the
//     errors (not 2xx, socket errors, time-outs, and answers without
//     probe_success 1), the exporter's CPU time a scrape and its peak RSS,
//     and how often its queue of connections to accept overflowed.
//     Each level starts a fresh exporter, so its peak RSS is that level's.
//   - tolvane-check --format plugin against check_ntp_time and check_dig
//     (monitoring-plugins), each process whole, as a monitoring engine starts
//     it, on chronyd -x and on named: the wall time from start to exit, the
//     CPU time and the peak RSS (of check_dig and the dig it runs, the larger
//     one, measured by /usr/bin/time in starts of their own), the four
//     checks started in rounds, each round in an order drawn at random, so
//     that a slow moment of the machine, and the caches a check leaves to
//     the next, fall on all alike.
//
// The peers come unpacked by scripts/setup into build-servers/root, never
// installed. The benchmark runs without CAP_SYS_TIME (bench/run starts it
// under capsh --drop=cap_sys_time) and refuses to run otherwise, so no
// program it starts, ours or a peer's, can set the clock, and none pays for
// a wrapper that drops it. It writes one JSON file for bench/table.py.
//
//   bench_peers [--exporter=PROGRAM] [--seconds=N] [--starts=N] [--plugins-only] [--out=FILE]
//     --exporter  the program of our endpoint, run as PROGRAM --ini FILE
//                 --listen 127.0.0.1:PORT (default: the built tolvane_exporter)
//     --seconds   how long wrk loads each exporter at each level (10)
//     --starts    how many times each plugin check is started (100)
//     --plugins-only  the plugin checks alone, no exporter under load
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchServers.h"
#include "app/uMain.h"
#include "support/servers/Isolation.h"

#ifndef TOLVANE_CHECK_PROGRAM
#error "TOLVANE_CHECK_PROGRAM must name the built tolvane-check"
#endif
#ifndef TOLVANE_EXPORTER_PROGRAM
#error "TOLVANE_EXPORTER_PROGRAM must name the built tolvane_exporter"
#endif
#ifndef TOLVANE_BENCH_PEERS
#error "TOLVANE_BENCH_PEERS must name build-servers/root"
#endif

extern char** environ;

namespace {

constexpr const char* DnsAddress = "127.0.0.71";
constexpr const char* NtpAddress = "127.0.0.72";
constexpr int OursPort = 19115;
constexpr int BlackboxPort = 19116;
constexpr int kConnections[] = {1, 20, 100};
// What Prometheus sends with every scrape; both exporters bound a probe by it.
constexpr const char* kScrapeTimeoutHeader = "X-Prometheus-Scrape-Timeout-Seconds: 10";

std::string Peer(const std::string& path) { return std::string(TOLVANE_BENCH_PEERS) + path; }

double NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Whether this process, or any program it starts, could hold CAP_SYS_TIME.
bool MayHoldCapSysTime() {
  if (::prctl(PR_CAPBSET_READ, CAP_SYS_TIME) != 0) return true;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    for (const char* set : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:"}) {
      if (line.rfind(set, 0) != 0) continue;
      const unsigned long long bits = std::stoull(line.substr(std::strlen(set)), nullptr, 16);
      if (bits & (1ULL << CAP_SYS_TIME)) return true;
    }
  }
  return false;
}

// Where each program runs. The two exporters get the same two CPUs; named
// and chronyd one of their own; wrk two more, so that neither the load nor
// the server takes from the exporter. On a machine with fewer CPUs the
// roles share them, alike for ours and the peer.
struct TCpuPlan {
  std::string Exporter;  // a list for taskset -c
  int Servers = 0;
  std::string Load;
};

TCpuPlan PlanCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("sched_getaffinity");
  std::vector<int> cpus;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) cpus.push_back(i);
  const auto at = [&](std::size_t i) { return cpus[i % cpus.size()]; };
  const auto pair = [&](std::size_t i) {
    return at(i) == at(i + 1) ? std::to_string(at(i))
                              : std::to_string(at(i)) + "," + std::to_string(at(i + 1));
  };
  return {pair(0), at(2), pair(3)};
}

// check_dig runs dig by its full path, /usr/bin/dig, and hands it no PATH.
// In a mount namespace of this process's own, the unpacked dig is laid over
// that folder (a read-only overlay that goes with the process), so check_dig
// finds it there while the machine's /usr/bin is never touched.
class TDigInPlace {
 public:
  TDigInPlace() {
    if (::unshare(CLONE_NEWNS) != 0) throw std::runtime_error("cannot make a mount namespace");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      throw std::runtime_error("cannot make the mounts private");
    FDir = MakeTempDir("tolvane-bench-dig");
    if (::symlink(Peer("/usr/bin/dig").c_str(), (FDir + "/dig").c_str()) != 0)
      throw std::runtime_error("cannot link dig");
    const std::string options = "lowerdir=" + FDir + ":/usr/bin";
    if (::mount("overlay", "/usr/bin", "overlay", MS_RDONLY, options.c_str()) != 0)
      throw std::runtime_error(std::string("cannot lay dig over /usr/bin: ") +
                               std::strerror(errno));
  }
  ~TDigInPlace() {
    ::umount2("/usr/bin", MNT_DETACH);
    RemoveTree(FDir);
  }
  TDigInPlace(const TDigInPlace&) = delete;
  TDigInPlace& operator=(const TDigInPlace&) = delete;

 private:
  std::string FDir;
};

// A program run to its end: what it wrote (standard output and error
// together), its exit status, the wall time from before its start to after
// its exit, and from wait4 its CPU time, counting the children it waited
// for (check_dig's dig). Not its peak RSS: the child of posix_spawn shares
// this process's memory until it executes the program, and the kernel
// counts that memory's peak into the child's ru_maxrss.
struct TRun {
  int Status = -1;
  std::string Output;
  double WallMs = 0;
  double CpuMs = 0;
  long PeakRssKib = 0;  // from /usr/bin/time, in the runs for memory
};

double Ms(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

TRun RunToEnd(std::vector<std::string> argv) {
  const int out = ::memfd_create("bench-peers-output", MFD_CLOEXEC);
  if (out < 0) throw std::runtime_error("memfd_create failed");
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out, 1);
  ::posix_spawn_file_actions_adddup2(&actions, out, 2);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  TRun run;
  const double started = NowMs();
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ::close(out);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  run.WallMs = NowMs() - started;
  run.CpuMs = Ms(usage.ru_utime) + Ms(usage.ru_stime);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::lseek(out, 0, SEEK_SET);
  char buffer[4096];
  for (long n; (n = ::read(out, buffer, sizeof buffer)) > 0;)
    run.Output.append(buffer, static_cast<std::size_t>(n));
  ::close(out);
  return run;
}

std::string Found(const std::string& name) {
  const std::string path = FindProgram(name);
  if (path.empty()) throw std::runtime_error(name + " not found");
  return path;
}

// One GET over HTTP/1.0 to 127.0.0.1: the status (0 when nothing came) and
// the body. Only for readiness and the check before each load.
struct THttpAnswer {
  int Status = 0;
  std::string Body;
};

THttpAnswer HttpGet(int port, const std::string& path) {
  THttpAnswer answer;
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return answer;
  timeval timeout{15, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  std::string reply;
  if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    const std::string request =
        "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + kScrapeTimeoutHeader + "\r\n\r\n";
    if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<long>(request.size())) {
      char buffer[4096];
      for (long n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(s);
  const std::size_t end = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.", 0) != 0 || reply.size() < 12 || end == std::string::npos)
    return answer;
  answer.Status = std::atoi(reply.substr(9, 3).c_str());
  answer.Body = reply.substr(end + 4);
  return answer;
}

bool ProbeSucceeded(const THttpAnswer& answer) {
  return answer.Status == 200 &&
         ("\n" + answer.Body).find("\nprobe_success 1\n") != std::string::npos;
}

// VmHWM of a process, in KiB.
long PeakRssKib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// User and system CPU time of a process so far, in milliseconds.
double CpuMsOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold anything; the fields after it are plain.
  std::stringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> f;
  for (std::string w; fields >> w;) f.push_back(w);
  // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
  if (f.size() < 13) return 0;
  return (std::stod(f[11]) + std::stod(f[12])) * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// How often the kernel of this network namespace found a listening TCP
// socket's queue of connections not yet accepted full, and dropped the
// handshake's last step (TcpExt ListenOverflows): the client retries after
// a second or more. Only the exporter under load listens here.
long ListenOverflows() {
  std::ifstream netstat("/proc/net/netstat");
  std::string names, values;
  while (std::getline(netstat, names) && std::getline(netstat, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::stringstream n(names), v(values);
    for (std::string name, value; n >> name && v >> value;)
      if (name == "ListenOverflows") return std::stol(value);
  }
  throw std::runtime_error("no ListenOverflows in /proc/net/netstat");
}

// wrk counts as errors only answers of 4xx and 5xx besides its socket errors
// and time-outs; this script counts every answer that is not 2xx, and every
// 2xx answer without probe_success 1 (a probe that failed under load), and
// prints one line of JSON when the run is done.
constexpr const char* kWrkScript = R"(local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) non2xx = 0; failed = 0 end
function response(status, headers, body)
  if status < 200 or status > 299 then
    non2xx = non2xx + 1
  elseif not string.find("\n" .. body, "\nprobe_success 1\n", 1, true) then
    failed = failed + 1
  end
end
function done(summary, latency, requests)
  local non2xx, failed = 0, 0
  for _, t in ipairs(threads) do
    non2xx = non2xx + t:get("non2xx")
    failed = failed + t:get("failed")
  end
  local e = summary.errors
  local p50, p99 = 0, 0
  if summary.requests > 0 then p50, p99 = latency:percentile(50), latency:percentile(99) end
  io.write(string.format('{"requests": %d, "duration_us": %d, "p50_us": %d, "p99_us": %d, ' ..
    '"connect": %d, "read": %d, "write": %d, "timeout": %d, "non2xx": %d, "failed": %d}\n',
    summary.requests, summary.duration, p50, p99, e.connect, e.read, e.write, e.timeout,
    non2xx, failed))
end
)";

// A number from the one line of JSON that the script prints.
double JsonNumber(const std::string& json, const std::string& key) {
  const std::size_t at = json.find("\"" + key + "\": ");
  if (at == std::string::npos) throw std::runtime_error("wrk printed no " + key + ":\n" + json);
  return std::stod(json.substr(at + key.size() + 4));
}

struct TLoad {
  int Connections = 0;
  double Requests = 0;
  double Rate = 0;  // answers a second
  double P50Ms = 0;
  double P99Ms = 0;
  long Connect = 0, Read = 0, Write = 0, Timeout = 0, Non2xx = 0, Failed = 0;
  long ListenOverflows = 0;
  double CpuMsPerScrape = 0;
  long PeakRssKib = 0;
};

struct TExporter {
  std::string Name;
  std::vector<std::string> Argv;  // without taskset
  int Port = 0;
  std::string ProbePath;
};

TLoad Load(const TExporter& exporter, const TCpuPlan& cpus, int connections, int seconds,
           const std::string& script, const std::string& log) {
  std::vector<std::string> argv = {"taskset", "-c", cpus.Exporter};
  argv.insert(argv.end(), exporter.Argv.begin(), exporter.Argv.end());
  ChildProcess process(argv, log);
  if (!WaitUntil([&] { return HttpGet(exporter.Port, "/metrics").Status == 200; }))
    throw std::runtime_error(exporter.Name + " did not start; see " + log);
  const THttpAnswer first = HttpGet(exporter.Port, exporter.ProbePath);
  if (!ProbeSucceeded(first))
    throw std::runtime_error(exporter.Name + ": no probe_success 1 before the load:\n" +
                             std::to_string(first.Status) + "\n" + first.Body);
  const double cpuBefore = CpuMsOf(process.Pid());
  const long overflowsBefore = ListenOverflows();
  const int threads = connections > 1 ? 2 : 1;
  const TRun wrk =
      RunToEnd({Found("taskset"), "-c", cpus.Load, Found("wrk"), "-t", std::to_string(threads),
                "-c", std::to_string(connections), "-d", std::to_string(seconds) + "s", "--timeout",
                "10s", "-H", kScrapeTimeoutHeader, "-s", script,
                "http://127.0.0.1:" + std::to_string(exporter.Port) + exporter.ProbePath});
  const double cpuAfter = CpuMsOf(process.Pid());
  TLoad load;
  load.Connections = connections;
  load.ListenOverflows = ListenOverflows() - overflowsBefore;
  load.PeakRssKib = PeakRssKib(process.Pid());
  if (!process.Running()) throw std::runtime_error(exporter.Name + " died under load; see " + log);
  const std::size_t line = wrk.Output.find("{\"requests\"");
  if (wrk.Status != 0 || line == std::string::npos)
    throw std::runtime_error("wrk failed:\n" + wrk.Output);
  const std::string json = wrk.Output.substr(line);
  load.Requests = JsonNumber(json, "requests");
  load.Rate = load.Requests / (JsonNumber(json, "duration_us") / 1e6);
  load.P50Ms = JsonNumber(json, "p50_us") / 1e3;
  load.P99Ms = JsonNumber(json, "p99_us") / 1e3;
  load.Connect = static_cast<long>(JsonNumber(json, "connect"));
  load.Read = static_cast<long>(JsonNumber(json, "read"));
  load.Write = static_cast<long>(JsonNumber(json, "write"));
  load.Timeout = static_cast<long>(JsonNumber(json, "timeout"));
  load.Non2xx = static_cast<long>(JsonNumber(json, "non2xx"));
  load.Failed = static_cast<long>(JsonNumber(json, "failed"));
  load.CpuMsPerScrape = load.Requests > 0 ? (cpuAfter - cpuBefore) / load.Requests : 0;
  return load;
}

std::string LoadJson(const TLoad& l) {
  char text[512];
  std::snprintf(text, sizeof text,
                "{\"requests\": %.0f, \"rate\": %.2f, \"p50_ms\": %.3f, \"p99_ms\": %.3f, "
                "\"connect\": %ld, \"read\": %ld, \"write\": %ld, \"timeout\": %ld, "
                "\"non2xx\": %ld, \"failed\": %ld, \"cpu_ms_per_scrape\": %.4f, "
                "\"peak_rss_kib\": %ld, \"listen_overflows\": %ld}",
                l.Requests, l.Rate, l.P50Ms, l.P99Ms, l.Connect, l.Read, l.Write, l.Timeout,
                l.Non2xx, l.Failed, l.CpuMsPerScrape, l.PeakRssKib, l.ListenOverflows);
  return text;
}

// One plugin check: its command and the start of its status line when all
// is well (each exits 0 then).
struct TPluginCheck {
  std::string Name;
  std::vector<std::string> Argv;
  std::string Ok;
  std::vector<TRun> Runs;
};

TRun CheckedRun(const TPluginCheck& check, const std::vector<std::string>& argv) {
  TRun run = RunToEnd(argv);
  if (run.Status != 0 || run.Output.rfind(check.Ok, 0) != 0)
    throw std::runtime_error(check.Name + " did not say " + check.Ok + " (exit " +
                             std::to_string(run.Status) + "):\n" + run.Output);
  return run;
}

// Each start is timed alone, then the check starts once more under
// /usr/bin/time for its peak RSS: time forks from a process of about 1 MB
// and reads the child's ru_maxrss (the larger of check_dig and its dig),
// which the start that is timed cannot give (TRun).
void RunCheck(TPluginCheck& check, const std::string& rssFile, bool keep) {
  TRun run = CheckedRun(check, check.Argv);
  std::vector<std::string> argv = {Found("time"), "-f", "%M", "-o", rssFile};
  argv.insert(argv.end(), check.Argv.begin(), check.Argv.end());
  CheckedRun(check, argv);
  run.PeakRssKib = std::stol(ReadFile(rssFile));
  if (keep) check.Runs.push_back(std::move(run));
}

}  // namespace

int main(int argc, char** argv) {
  std::string exporterProgram = TOLVANE_EXPORTER_PROGRAM;
  std::string outPath;
  int seconds = 10;
  int starts = 100;
  bool pluginsOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--exporter=", 0) == 0) {
      exporterProgram = a.substr(11);
    } else if (a.rfind("--seconds=", 0) == 0) {
      seconds = std::max(1, std::stoi(a.substr(10)));
    } else if (a.rfind("--starts=", 0) == 0) {
      starts = std::max(1, std::stoi(a.substr(9)));
    } else if (a == "--plugins-only") {
      pluginsOnly = true;
    } else if (a.rfind("--out=", 0) == 0) {
      outPath = a.substr(6);
    } else {
      std::cerr << "usage: bench_peers [--exporter=PROGRAM] [--seconds=N] [--starts=N] "
                   "[--plugins-only] [--out=FILE]\n";
      return 2;
    }
  }
  try {
    if (MayHoldCapSysTime())
      throw std::runtime_error(
          "refusing to run with CAP_SYS_TIME within reach: start it under capsh "
          "--drop=cap_sys_time");
    IsolateNetwork();
    TDigInPlace dig;
    const TCpuPlan cpus = PlanCpus();
    const std::string dir = MakeTempDir("tolvane-bench-peers");

    TNamedServer named(DnsAddress, 53, cpus.Servers, {ServiceHostName});
    TChronyServer chrony(NtpAddress, 123, cpus.Servers);

    // centrex: the NTP check alone; connect: the DNS check alone.
    const std::string ini = dir + "/peers.ini";
    WriteFile(ini, "[centrex]\r\nntp=" + std::string(NtpAddress) +
                       "\r\n[connect]\r\ndns=" + DnsAddress + "\r\n");
    const std::string blackboxConfig = dir + "/blackbox.yml";
    WriteFile(blackboxConfig,
              "modules:\n"
              "  dns_any:\n"
              "    prober: dns\n"
              "    dns:\n"
              "      transport_protocol: udp\n"
              "      preferred_ip_protocol: ip4\n"
              "      ip_protocol_fallback: false\n"
              "      query_name: \"" +
                  std::string(ServiceHostName) +
                  "\"\n"
                  "      query_type: ANY\n");
    const std::string script = dir + "/count.lua";
    WriteFile(script, kWrkScript);

    const std::vector<TExporter> exporters = {
        {"ours",
         {exporterProgram, "--ini", ini, "--listen", "127.0.0.1:" + std::to_string(OursPort)},
         OursPort,
         "/probe?target=connect"},
        {"blackbox",
         {Peer("/usr/bin/prometheus-blackbox-exporter"), "--config.file=" + blackboxConfig,
          "--web.listen-address=127.0.0.1:" + std::to_string(BlackboxPort), "--log.level=warn"},
         BlackboxPort,
         std::string("/probe?module=dns_any&target=") + DnsAddress}};

    std::string json = "{\n \"exporter\": {\"program\": \"" + exporterProgram +
                       "\", \"seconds\": " + std::to_string(seconds) + ", \"cpus\": \"" +
                       cpus.Exporter + "\", \"levels\": [";
    bool firstLevel = true;
    for (const int connections : kConnections) {
      if (pluginsOnly) break;
      // Turn about, which goes first: the machine's slow moments fall on both.
      std::vector<TLoad> loads(2);
      const bool oursFirst = connections != 20;
      for (const std::size_t e :
           oursFirst ? std::vector<std::size_t>{0, 1} : std::vector<std::size_t>{1, 0}) {
        std::cerr << "== " << exporters[e].Name << ", " << connections << " connections\n";
        loads[e] = Load(exporters[e], cpus, connections, seconds, script,
                        dir + "/" + exporters[e].Name + ".log");
      }
      json += std::string(firstLevel ? "" : ",") +
              "\n  {\"connections\": " + std::to_string(connections) +
              ", \"ours\": " + LoadJson(loads[0]) + ",\n   \"blackbox\": " + LoadJson(loads[1]) +
              "}";
      firstLevel = false;
    }
    json += "]},\n";

    std::vector<TPluginCheck> checks = {
        {"ntp/ours",
         {TOLVANE_CHECK_PROGRAM, "--ini", ini, "--format", "plugin", "centrex"},
         "TOLVANE OK",
         {}},
        {"ntp/check_ntp_time",
         {Peer("/usr/lib/nagios/plugins/check_ntp_time"), "-H", NtpAddress},
         "NTP OK",
         {}},
        {"dns/ours",
         {TOLVANE_CHECK_PROGRAM, "--ini", ini, "--format", "plugin", "connect"},
         "TOLVANE OK",
         {}},
        {"dns/check_dig",
         {Peer("/usr/lib/nagios/plugins/check_dig"), "-H", DnsAddress, "-l", ServiceHostName, "-T",
          "ANY"},
         "DNS OK",
         {}}};
    // The checks run on the exporters' CPUs, one at a time: a start pinned
    // nowhere would land wherever the machine has room.
    cpu_set_t set;
    CPU_ZERO(&set);
    std::stringstream list(cpus.Exporter);
    for (std::string cpu; std::getline(list, cpu, ',');) CPU_SET(std::stoi(cpu), &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0)
      throw std::runtime_error("sched_setaffinity failed");
    std::cerr << "== plugins, " << starts << " starts each\n";
    // Two starts each first, so that every program and library is in memory.
    // Each round in an order of its own, drawn at random: a check starts
    // faster after a small one than after check_dig, whose dig leaves 13 MB
    // of caches cold, and in a fixed order one check would always follow it.
    std::mt19937 shuffle(20270102);
    std::vector<std::size_t> order(checks.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    for (int round = -2; round < starts; ++round) {
      std::shuffle(order.begin(), order.end(), shuffle);
      for (const std::size_t c : order) RunCheck(checks[c], dir + "/rss", round >= 0);
    }
    for (const TPluginCheck& check : checks)
      std::cerr << check.Name << ": "
                << check.Runs.back().Output.substr(0, check.Runs.back().Output.find('\n')) << "\n";
    json += " \"plugin\": {\"starts\": " + std::to_string(starts) + ", \"checks\": {";
    for (std::size_t c = 0; c < checks.size(); ++c) {
      std::vector<double> wall, cpu, rss;
      for (const TRun& run : checks[c].Runs) {
        wall.push_back(run.WallMs);
        cpu.push_back(run.CpuMs);
        rss.push_back(static_cast<double>(run.PeakRssKib));
      }
      char text[256];
      std::snprintf(text, sizeof text,
                    "%s\n  \"%s\": {\"wall_ms\": %.3f, \"cpu_ms\": %.3f, \"peak_rss_kib\": %.0f}",
                    c ? "," : "", checks[c].Name.c_str(), Median(wall), Median(cpu), Median(rss));
      json += text;
    }
    json += "}}\n}\n";
    RemoveTree(dir);

    if (outPath.empty())
      std::cout << json;
    else
      WriteFile(outPath, json);
  } catch (const std::exception& e) {
    std::cerr << "bench_peers: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
