// Exchanges over loopback against real servers, each next to its floor and,
// for TFTP, next to curl and atftp fetching the same file from the same
// server, all in one run:
//
//   dns/lookup         TIdDNSResolver.Lookup, ANY, 13 records
//   dns/bare           the same query bytes, sendto + recvfrom
//   sntp/servertime    TIdSNTP.ServerTime
//   sntp/bare          a 48-byte request, sendto + recvfrom
//   dns/lookup_stoppable, sntp/servertime_stoppable, tftp/<N>/download_stoppable
//                      ours again, each client with a stop event
//   dns/..._ipv6, sntp/..._ipv6
//                      the DNS and SNTP rows again (ours, stoppable, bare)
//                      against a second named and chronyd on ::1
//   tftp/<N>/...       TIdTrivialFTP.Download, curl, atftp
//   tftp/<N>/bare      a lock-step loop of our own
//
// Usage: bench_exchange --placement=same|split [--tftp-kib=N] [benchmark flags]
//        bench_exchange --capture-any=FILE   (writes named's ANY answer, the
//                                             codec benchmark's fixture)
// The client side (this process and every client it starts) runs on CPU 0;
// the servers on CPU 0 ("same") or 1 ("split").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchExchangeClients.h"
#include "BenchServers.h"
#include "platform/Classes.h"
#include "platform/Clock.h"
#include "sntp/IdSNTP.h"
#include "support/servers/Isolation.h"

namespace {

// Addresses of this benchmark's servers; the program benchmark uses others.
constexpr const char* DnsAddress = "127.0.0.21";
constexpr const char* NtpAddress = "127.0.0.22";
constexpr const char* TftpAddress = "127.0.0.23";

// The IPv6 servers share ::1, each on a free high port of its own.
constexpr const char* IPv6Address = "::1";

struct TExchangeEnv {
  TPlacement Placement;
  std::unique_ptr<TNamedServer> Dns;
  std::unique_ptr<TChronyServer> Ntp;
  std::unique_ptr<TTftpServer> Tftp;
  std::unique_ptr<TNamedServer> Dns6;
  std::unique_ptr<TChronyServer> Ntp6;
  const TNamedServer& DnsOf(bool ipv6) const { return ipv6 ? *Dns6 : *Dns; }
  const TChronyServer& NtpOf(bool ipv6) const { return ipv6 ? *Ntp6 : *Ntp; }
};
TExchangeEnv* Env = nullptr;

// A benchmark that cannot do its job marks itself failed, and the process
// then ends with status 1, so that a brief run under ctest notices.
bool AnyFailed = false;
void Fail(benchmark::State& state, const char* why) {
  AnyFailed = true;
  state.SkipWithError(why);
}

// ---- floors ---------------------------------------------------------------

void BM_DnsBare(benchmark::State& state, bool ipv6) {
  const TNamedServer& dns = Env->DnsOf(ipv6);
  TBareUdp udp(ipv6);
  // The very bytes the resolver sends, its ID included.
  const std::string query =
      TBenchDnsClient(dns.Address(), dns.Port()).Query(TNamedServer::ZoneName);
  char buffer[8192];
  for (auto _ : state) {
    const long n = udp.RoundTrip(dns.Address(), dns.Port(), query, buffer, sizeof buffer);
    if (n <= 12) Fail(state, "no answer from named");
  }
  state.counters["records/s"] =
      benchmark::Counter(13, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SntpBare(benchmark::State& state, bool ipv6) {
  const TChronyServer& ntp = Env->NtpOf(ipv6);
  TBareUdp udp(ipv6);
  // The bytes of a request of ours, its Transmit Timestamp included: a
  // server may take another path for a request that carries none.
  const std::string request = TNtpPacket::Request(EncodeNtpTime(Clock().Now()));
  char buffer[512];
  for (auto _ : state) {
    const long n = udp.RoundTrip(ntp.Address(), ntp.Port(), request, buffer, sizeof buffer);
    if (n != 48) Fail(state, "no answer from chronyd");
  }
}

// The lock-step read of RFC 1350 with the blksize option and nothing else:
// no stream, no events, no dally wait at the end. Its time is the number of
// blocks times the loopback round trip to in.tftpd, the floor for any client.
// It stores what it gets in a memory stream of its own, as Download does:
// fresh memory is the costliest thing a download pays besides the round
// trips (on a virtual machine, a fault per page that can cost microseconds),
// and a floor that kept its bytes another way paid more or less than ours
// depending on what had run before, swinging by a third between repetitions.
std::size_t BareTftpDownload(int blockSize) {
  TBareUdp udp;
  std::string request("\0\1", 2);
  request += std::string(TTftpServer::FileName) + '\0' + "octet" + '\0' + "blksize" + '\0' +
             std::to_string(blockSize) + '\0';
  udp.SendTo(Env->Tftp->Address(), Env->Tftp->Port(), request.data(), request.size());
  TMemoryStream data;
  std::vector<unsigned char> buffer(static_cast<std::size_t>(blockSize) + 4 + 1);
  unsigned char ack[4] = {0, 4, 0, 0};
  int tid = 0;
  int inForce = 512;
  long expected = 1;
  for (;;) {
    int from = 0;
    const long n = udp.Receive(buffer.data(), buffer.size(), &from);
    if (n < 4) throw std::runtime_error("bare TFTP: time-out or short packet");
    tid = from;
    const int opcode = buffer[0] << 8 | buffer[1];
    if (opcode == 6) {  // OACK: the granted size is what we asked for
      inForce = blockSize;
      ack[2] = ack[3] = 0;
      udp.SendTo(Env->Tftp->Address(), tid, ack, 4);
      continue;
    }
    if (opcode != 3) throw std::runtime_error("bare TFTP: opcode " + std::to_string(opcode));
    const long block = buffer[2] << 8 | buffer[3];
    ack[2] = buffer[2];
    ack[3] = buffer[3];
    if (block == (expected & 0xFFFF)) {
      data.WriteBuffer(buffer.data() + 4, n - 4);
      ++expected;
    }
    udp.SendTo(Env->Tftp->Address(), tid, ack, 4);
    if (n - 4 < inForce) break;
  }
  return static_cast<std::size_t>(data.Size());
}

void BM_TftpBare(benchmark::State& state, int blockSize) {
  for (auto _ : state) {
    if (BareTftpDownload(blockSize) != Env->Tftp->FileBytes().size())
      Fail(state, "bare TFTP: wrong size");
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * Env->Tftp->FileBytes().size()));
}

// ---- curl and atftp -------------------------------------------------------

// Runs a client to its end (it inherits this process's CPU), its standard
// output in out; false when it failed.
bool RunClient(const std::vector<std::string>& argv, std::string& out) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return false;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  out.clear();
  char chunk[256];
  long n;
  while (rc == 0 && (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0)
    out.append(chunk, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// curl and atftp write what they fetch into a file; ours keeps it in a memory
// stream. A file in /dev/shm is memory too, so that no side pays for a disk.
const std::string& OutputDir() {
  static const std::string dir = [] {
    std::string pattern = "/dev/shm/tolvane-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no folder in /dev/shm");
    return pattern;
  }();
  return dir;
}

std::string OutputPath(const char* who) { return OutputDir() + "/" + who + ".out"; }

std::size_t FileSize(const std::string& path) { return ReadFile(path).size(); }

void BM_TftpCurl(benchmark::State& state, int blockSize) {
  const std::string url = "tftp://" + Env->Tftp->Address() + ":" +
                          std::to_string(Env->Tftp->Port()) + "/" + TTftpServer::FileName;
  const std::string out = OutputPath("curl");
  double curlOwn = 0;
  for (auto _ : state) {
    std::string printed;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = RunClient({"curl", "-s", "-o", out, "-w", "%{time_total}", "--tftp-blksize",
                               std::to_string(blockSize), url},
                              printed);
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    if (!ok || FileSize(out) != Env->Tftp->FileBytes().size()) Fail(state, "curl failed");
    curlOwn += std::strtod(printed.c_str(), nullptr);
  }
  // curl's own measure of the transfer, without starting the process.
  state.counters["own_time_ms"] =
      benchmark::Counter(curlOwn * 1000, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * Env->Tftp->FileBytes().size()));
}

// What starting a client costs before it sends anything and after it is
// done: the process, its libraries, its exit. Timed the same way as the
// transfers (a whole process, waited for), so that the table can take it off
// atftp's time, which atftp does not report itself; curl reports its own.
void BM_Spawn(benchmark::State& state, const char* client) {
  for (auto _ : state) {
    std::string printed;
    const auto start = std::chrono::steady_clock::now();
    const bool ok =
        RunClient({client, std::string(client) == "curl" ? "--version" : "-V"}, printed);
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    if (!ok) Fail(state, "client did not start");
  }
}

void BM_TftpAtftp(benchmark::State& state, int blockSize) {
  const std::string out = OutputPath("atftp");
  for (auto _ : state) {
    std::string printed;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = RunClient(
        {"atftp", "--option", "blksize " + std::to_string(blockSize), "-g", "-r",
         TTftpServer::FileName, "-l", out, Env->Tftp->Address(), std::to_string(Env->Tftp->Port())},
        printed);
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    if (!ok || FileSize(out) != Env->Tftp->FileBytes().size()) Fail(state, "atftp failed");
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * Env->Tftp->FileBytes().size()));
}

// ---- ours -----------------------------------------------------------------

void BM_DnsLookup(benchmark::State& state, bool stoppable, bool ipv6) {
  const TNamedServer& dns = Env->DnsOf(ipv6);
  TBenchDnsClient client(dns.Address(), dns.Port(), stoppable);
  for (auto _ : state) {
    if (client.Lookup(TNamedServer::ZoneName) != 13) Fail(state, "Lookup: not 13 records");
  }
  state.counters["records/s"] =
      benchmark::Counter(13, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SntpServerTime(benchmark::State& state, bool stoppable, bool ipv6) {
  const TChronyServer& ntp = Env->NtpOf(ipv6);
  TBenchSntpClient client(ntp.Address(), ntp.Port(), stoppable);
  for (auto _ : state) {
    if (!client.ServerTime()) Fail(state, "ServerTime: no usable answer");
  }
}

// Two times per download: when Download returns, and when the last block was
// acknowledged (the end of the transfer proper, as for the floor; after it
// Download waits for a repeated last block, as RFC 1350 suggests).
void BM_TftpDownload(benchmark::State& state, int blockSize, bool stoppable) {
  TBenchTftpClient client(Env->Tftp->Address(), Env->Tftp->Port(), blockSize, stoppable);
  double finalAck = 0;
  for (auto _ : state) {
    const TBenchTftpResult r = client.Download(TTftpServer::FileName);
    if (r.Bytes != Env->Tftp->FileBytes().size()) Fail(state, "Download: wrong size");
    if (r.FinalAckSeconds < 0) Fail(state, "Download: the final acknowledgement was not seen");
    finalAck += r.FinalAckSeconds;
  }
  state.counters["final_ack_ms"] =
      benchmark::Counter(finalAck * 1000, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * Env->Tftp->FileBytes().size()));
}

void RegisterAll() {
  using benchmark::RegisterBenchmark;
  // Each of ours twice: as it waits without a stop event (one blocking read
  // per datagram), and with one (poll() on the socket and the event, then a
  // read); all of the DNS and SNTP rows over 127.0.0.x and again over ::1.
  for (const bool ipv6 : {false, true}) {
    const std::string family = ipv6 ? "_ipv6" : "";
    for (const bool stoppable : {false, true}) {
      const std::string suffix = (stoppable ? "_stoppable" : "") + family;
      RegisterBenchmark(
          ("dns/lookup" + suffix).c_str(),
          [stoppable, ipv6](benchmark::State& state) { BM_DnsLookup(state, stoppable, ipv6); })
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
      RegisterBenchmark(
          ("sntp/servertime" + suffix).c_str(),
          [stoppable, ipv6](benchmark::State& state) { BM_SntpServerTime(state, stoppable, ipv6); })
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    }
    RegisterBenchmark(("dns/bare" + family).c_str(),
                      [ipv6](benchmark::State& state) { BM_DnsBare(state, ipv6); })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    RegisterBenchmark(("sntp/bare" + family).c_str(),
                      [ipv6](benchmark::State& state) { BM_SntpBare(state, ipv6); })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
  for (const char* client : {"curl", "atftp"}) {
    RegisterBenchmark((std::string("tftp/spawn/") + client).c_str(),
                      [client](benchmark::State& state) { BM_Spawn(state, client); })
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  // One download per repetition: a 10 MiB file takes long enough to time.
  for (int blockSize : {1400, 512}) {
    const std::string prefix = "tftp/" + std::to_string(blockSize) + "/";
    const auto with = [blockSize](void (*fn)(benchmark::State&, int)) {
      return [fn, blockSize](benchmark::State& state) { fn(state, blockSize); };
    };
    for (const bool stoppable : {false, true}) {
      RegisterBenchmark((prefix + (stoppable ? "download_stoppable" : "download")).c_str(),
                        [blockSize, stoppable](benchmark::State& state) {
                          BM_TftpDownload(state, blockSize, stoppable);
                        })
          ->Iterations(1)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
    RegisterBenchmark((prefix + "bare").c_str(), with(BM_TftpBare))
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark((prefix + "curl").c_str(), with(BM_TftpCurl))
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark((prefix + "atftp").c_str(), with(BM_TftpAtftp))
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

int CaptureAnyAnswer(const TNamedServer& dns, const std::string& path) {
  TBareUdp udp;
  char buffer[8192];
  const long n =
      udp.RoundTrip(dns.Address(), dns.Port(), BareAnyQuery(0x2026), buffer, sizeof buffer);
  if (n <= 12) throw std::runtime_error("no answer from named");
  WriteFile(path, std::string(buffer, static_cast<std::size_t>(n)));
  std::cout << "wrote " << n << " bytes to " << path << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string placementName = "split";
  std::size_t tftpBytes = 10 * 1024 * 1024;
  std::string capturePath;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--placement=", 0) == 0) {
      placementName = a.substr(12);
    } else if (a.rfind("--capture-any=", 0) == 0) {
      capturePath = a.substr(14);
    } else if (a.rfind("--tftp-kib=", 0) == 0) {
      tftpBytes = std::stoul(a.substr(11)) * 1024;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int restCount = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  try {
    // Servers, addresses and ports of its own, seen by no other program and
    // gone with it (support/servers/Isolation.h).
    IsolateNetwork();
    TExchangeEnv env;
    env.Placement = PlacementByName(placementName);
    PinThisProcess(env.Placement.ClientCpu);
    env.Dns = std::make_unique<TNamedServer>(DnsAddress, 0, env.Placement.ServerCpu);
    if (!capturePath.empty()) return CaptureAnyAnswer(*env.Dns, capturePath);
    env.Ntp = std::make_unique<TChronyServer>(NtpAddress, 0, env.Placement.ServerCpu);
    env.Tftp = std::make_unique<TTftpServer>(TftpAddress, 0, env.Placement.ServerCpu, tftpBytes);
    env.Dns6 = std::make_unique<TNamedServer>(IPv6Address, 0, env.Placement.ServerCpu);
    env.Ntp6 = std::make_unique<TChronyServer>(IPv6Address, 0, env.Placement.ServerCpu);
    Env = &env;
    benchmark::AddCustomContext("placement", env.Placement.Name);
    benchmark::AddCustomContext("client_cpu", std::to_string(env.Placement.ClientCpu));
    benchmark::AddCustomContext("server_cpu", std::to_string(env.Placement.ServerCpu));
    benchmark::AddCustomContext("tftp_file_bytes", std::to_string(tftpBytes));
    RegisterAll();
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(OutputDir());
    Env = nullptr;
    if (AnyFailed) return 1;
  } catch (const std::exception& e) {
    std::cerr << "bench_exchange: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
