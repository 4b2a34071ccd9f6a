/*
 * Supplies both ends of a benchmark exchange: server launchers that pair a site (address, port,
 * CPU) with the content to serve, and a raw UDP socket with hand-built DNS and NTP requests for
 * the floors. The server classes leave starting the process to their base classes. On the client
 * side, SendTo turns address text into a socket address, Receive waits on the same socket, and
 * RoundTrip joins the two. A failed send throws, while a receive that times out gives -1.
 */
#include "BenchServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

#ifndef TOLVANE_BENCH_FIXTURES
#error "TOLVANE_BENCH_FIXTURES must name bench/fixtures"
#endif

// The name stays "split" even when both ends land on CPU 0. A failed sysconf gives -1 and so falls
// back to CPU 0 as well.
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
  // Pid 0 means the calling thread; threads already running keep their old mask, so pin before
  // starting others.
  if (::sched_setaffinity(0, sizeof set, &set) != 0)
    throw std::runtime_error("sched_setaffinity failed");
}

std::string FixturePath(const std::string& name) {
  return std::string(TOLVANE_BENCH_FIXTURES) + "/" + name;
}

namespace {

// Random bytes, so that nothing along the way can profit from patterns.
std::string RandomBytes(std::size_t size) {
  // The fixed seed gives the same bytes for the same size on every run, so runs stay comparable.
  std::mt19937_64 rng(20261215);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t v = rng();
    // The last copy may be partial: for size 10, the second round copies only 2 of its 8 bytes.
    std::memcpy(bytes.data() + i, &v, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

// Writes each label after its length byte and ends with the zero root label: "bench.tolvane.test"
// becomes 5 bench 7 tolvane 4 test 0, 20 bytes. Labels must be 1 to 63 bytes long.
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

std::vector<NamedZone> BenchZones(const std::vector<std::string>& extraZones) {
  const std::string text = ReadFile(FixturePath("bench.zone"));
  std::vector<NamedZone> zones = {{TNamedServer::ZoneName, text}};
  for (const std::string& zone : extraZones) zones.push_back({zone, text});
  return zones;
}

}  // namespace

TNamedServer::TNamedServer(const std::string& address, int port, int cpu,
                           const std::vector<std::string>& extraZones)
    : NamedProcess(ServerSite{address, port, cpu, ""}, BenchZones(extraZones)) {}

TChronyServer::TChronyServer(const std::string& address, int port, int cpu)
    : ChronydProcess(ServerSite{address, port, cpu, ""}) {}

// FBytes is read back from the served folder, which works because the base class is constructed
// before the members.
TTftpServer::TTftpServer(const std::string& address, int port, int cpu, std::size_t fileSize)
    : TftpdProcess(ServerSite{address, port, cpu, ""},
                   {{FileName, RandomBytes(fileSize)}, {SmallFileName, RandomBytes(1000)}}),
      FBytes(ReadFile(Root() + "/" + FileName)) {}

std::string BareAnyQuery(std::uint16_t id) {
  std::string q;
  q += static_cast<char>(id >> 8);
  q += static_cast<char>(id & 0xFF);
  // Flags 0x0100 (recursion desired), one question, and no other records. The explicit length
  // keeps the embedded zero bytes, which would otherwise end the string.
  q += std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  q += EncodeName(TNamedServer::ZoneName);
  // Type 255 (ANY), class 1 (IN); the whole query is 12 + 20 + 4 = 36 bytes.
  q += std::string("\x00\xFF\x00\x01", 4);
  return q;
}

std::string BareNtpRequest() {
  std::string r(48, '\0');
  // 0x1B is 00 011 011 in bits: no leap warning, version 3, mode 3 (client).
  r[0] = 0x1B;
  return r;
}

namespace {

// The socket address of an address text of either family.
socklen_t SocketAddressOf(const std::string& ip, int port, sockaddr_storage& to) {
  to = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
  if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    return sizeof *v4;
  }
  if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) != 1)
    throw std::runtime_error("not an IPv4 or IPv6 address: " + ip);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(static_cast<std::uint16_t>(port));
  // The length returned is that of the family's own structure, not of sockaddr_storage, and goes
  // to sendto as it is.
  return sizeof *v6;
}

}  // namespace

TBareUdp::TBareUdp(bool ipv6) {
  FSocket = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
  if (FSocket < 0) throw std::runtime_error("socket failed");
  timeval tv{1, 0};
  ::setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

TBareUdp::~TBareUdp() { ::close(FSocket); }

void TBareUdp::SendTo(const std::string& ip, int port, const void* data, std::size_t size) {
  sockaddr_storage to{};
  const socklen_t length = SocketAddressOf(ip, port, to);
  if (::sendto(FSocket, data, size, 0, reinterpret_cast<sockaddr*>(&to), length) !=
      static_cast<long>(size))
    throw std::runtime_error("sendto failed");
}

long TBareUdp::Receive(void* buffer, std::size_t size, int* fromPort) {
  sockaddr_storage from{};
  socklen_t len = sizeof from;
  const long n = ::recvfrom(FSocket, buffer, size, 0, reinterpret_cast<sockaddr*>(&from), &len);
  // On a time-out the zeroed address is left as it was, so fromPort gets 0.
  if (fromPort != nullptr)
    *fromPort = ntohs(from.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(from).sin6_port
                                                 : reinterpret_cast<sockaddr_in&>(from).sin_port);
  return n;
}

long TBareUdp::RoundTrip(const std::string& ip, int port, const std::string& request, void* buffer,
                         std::size_t size) {
  SendTo(ip, port, request.data(), request.size());
  return Receive(buffer, size);
}
