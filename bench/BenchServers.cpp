#include "BenchServers.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

#ifndef TOLVANE_BENCH_FIXTURES
#error "TOLVANE_BENCH_FIXTURES must name bench/fixtures"
#endif

TPlacement PlacementByName(const std::string& name) {
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (name == "same") return {"same", 0, 0};
  if (name == "split") return {"split", 0, cpus > 1 ? 1 : 0};
  throw std::runtime_error("unknown placement: " + name + " (same or split)");
}

void PinThisProcess(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (::sched_setaffinity(0, sizeof set, &set) != 0)
    throw std::runtime_error("sched_setaffinity failed");
}

std::string FixturePath(const std::string& name) {
  return std::string(TOLVANE_BENCH_FIXTURES) + "/" + name;
}

namespace {

bool InterfaceHasAddress(const std::string& address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    found = address == text;
  }
  ::freeifaddrs(list);
  return found;
}

// Runs a short command to its end; its exit status.
int RunToEnd(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Random bytes, so that nothing along the way can profit from patterns.
std::string RandomBytes(std::size_t size) {
  std::mt19937_64 rng(20261215);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(bytes.data() + i, &v, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

std::string EncodeName(const std::string& dotted) {
  std::string out;
  std::size_t start = 0;
  while (start < dotted.size()) {
    std::size_t dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    out += static_cast<char>(dot - start);
    out += dotted.substr(start, dot - start);
    start = dot + 1;
  }
  return out + '\0';
}

}  // namespace

TLoopbackAlias::TLoopbackAlias(std::string address) : FAddress(std::move(address)) {
  if (FAddress == "127.0.0.1" || InterfaceHasAddress(FAddress)) return;
  if (RunToEnd({"ip", "addr", "add", FAddress + "/32", "dev", "lo"}) != 0)
    throw std::runtime_error("cannot add " + FAddress + " to lo (needs root and iproute2)");
  FAdded = true;
}

TLoopbackAlias::~TLoopbackAlias() {
  if (FAdded) RunToEnd({"ip", "addr", "del", FAddress + "/32", "dev", "lo"});
}

TBenchServer::TBenchServer(std::string address, int port, const std::string& prefix)
    : FAddress(std::move(address)),
      FPort(port == 0 ? FreeUdpPort(FAddress) : port),
      FDir(MakeTempDir(prefix)) {}

TBenchServer::~TBenchServer() {
  FProcess.reset();
  RemoveTree(FDir);
}

void TBenchServer::Start(const std::vector<std::string>& argv, int cpu, const std::string& probe) {
  // taskset looks only in PATH; the servers may sit in build-servers/.
  std::vector<std::string> pinned = {"taskset", "-c", std::to_string(cpu), FindProgram(argv.at(0))};
  pinned.insert(pinned.end(), argv.begin() + 1, argv.end());
  FProcess = std::make_unique<ChildProcess>(pinned, FDir + "/server.log");
  TBareUdp udp;
  char buffer[2048];
  const bool ready = WaitUntil(
      [&] {
        if (!FProcess->Running()) return true;
        return udp.RoundTrip(FAddress, FPort, probe, buffer, sizeof buffer) > 0;
      },
      std::chrono::seconds(20));
  if (!ready || !FProcess->Running())
    throw std::runtime_error(argv.at(0) + " did not answer on " + FAddress + ":" +
                             std::to_string(FPort) +
                             "; its log: " + ReadFile(FDir + "/server.log"));
}

TNamedServer::TNamedServer(const std::string& address, int port, int cpu,
                           const std::vector<std::string>& extraZones)
    : TBenchServer(address, port, "tolvane-bench-named"), FAlias(address) {
  WriteFile(FDir + "/bench.zone", ReadFile(FixturePath("bench.zone")));
  std::string zones = "zone \"" + std::string(ZoneName) + "\" { type primary; file \"" + FDir +
                      "/bench.zone\"; };\n";
  for (const std::string& zone : extraZones)
    zones += "zone \"" + zone + "\" { type primary; file \"" + FDir + "/bench.zone\"; };\n";
  WriteFile(FDir + "/named.conf",
            "options {\n"
            "  directory \"" +
                FDir +
                "\";\n"
                "  pid-file \"" +
                FDir +
                "/named.pid\";\n"
                "  session-keyfile \"" +
                FDir +
                "/session.key\";\n"
                "  listen-on port " +
                std::to_string(FPort) + " { " + FAddress +
                "; };\n"
                "  listen-on-v6 { none; };\n"
                "  recursion no;\n"
                "  notify no;\n"
                "  dnssec-validation no;\n"
                "  minimal-any no;\n"
                "  minimal-responses yes;\n"
                "};\n"
                "controls { };\n" +
                zones);
  Start({"named", "-g", "-n", "1", "-c", FDir + "/named.conf"}, cpu, BareAnyQuery(1));
}

TChronyServer::TChronyServer(const std::string& address, int port, int cpu)
    : TBenchServer(address, port, "tolvane-bench-chrony") {
  WriteFile(FDir + "/chrony.conf",
            "local stratum 8\n"
            "allow 127.0.0.0/8\n"
            "cmdport 0\n"
            "port " +
                std::to_string(FPort) +
                "\n"
                "bindaddress " +
                FAddress +
                "\n"
                "pidfile " +
                FDir + "/chronyd.pid\n");
  Start({"chronyd", "-x", "-d", "-u", "root", "-f", FDir + "/chrony.conf"}, cpu, BareNtpRequest());
}

TTftpServer::TTftpServer(const std::string& address, int port, int cpu, std::size_t fileSize)
    : TBenchServer(address, port, "tolvane-bench-tftpd"), FBytes(RandomBytes(fileSize)) {
  const std::string root = FDir + "/root";
  RunToEnd({"mkdir", "-m", "755", root});
  ::chmod(FDir.c_str(), 0755);  // tftpd drops to its own user
  WriteFile(root + "/" + FileName, FBytes);
  ::chmod((root + "/" + FileName).c_str(), 0644);
  WriteFile(root + "/" + SmallFileName, RandomBytes(1000));
  ::chmod((root + "/" + SmallFileName).c_str(), 0644);
  // A read request for a file that is not there: any answer (an error
  // packet) shows the server is up.
  const std::string probe = std::string("\0\1probe-missing\0octet\0", 22);
  Start({"in.tftpd", "-L", "-a", FAddress + ":" + std::to_string(FPort), "-s", root}, cpu, probe);
}

std::string BareAnyQuery(std::uint16_t id) {
  std::string q;
  q += static_cast<char>(id >> 8);
  q += static_cast<char>(id & 0xFF);
  q += std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  q += EncodeName(TNamedServer::ZoneName);
  q += std::string("\x00\xFF\x00\x01", 4);
  return q;
}

std::string BareNtpRequest() {
  std::string r(48, '\0');
  r[0] = 0x1B;
  return r;
}

TBareUdp::TBareUdp() {
  FSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (FSocket < 0) throw std::runtime_error("socket failed");
  timeval tv{1, 0};
  ::setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

TBareUdp::~TBareUdp() { ::close(FSocket); }

void TBareUdp::SendTo(const std::string& ip, int port, const void* data, std::size_t size) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
  if (::sendto(FSocket, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
      static_cast<long>(size))
    throw std::runtime_error("sendto failed");
}

long TBareUdp::Receive(void* buffer, std::size_t size, int* fromPort) {
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const long n = ::recvfrom(FSocket, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (fromPort != nullptr) *fromPort = ntohs(from.sin_port);
  return n;
}

long TBareUdp::RoundTrip(const std::string& ip, int port, const std::string& request, void* buffer,
                         std::size_t size) {
  SendTo(ip, port, request.data(), request.size());
  return Receive(buffer, size);
}
