// The real servers that the exchange and program benchmarks talk to, each on
// its own loopback address of the benchmark's own network namespace, started
// and pinned to a CPU by the benchmark and ended by their PIDs when the guard
// goes away (or by the kernel, when the benchmark dies).
//
// Why pinning: a loopback round trip costs a few microseconds when both ends
// share a CPU (the reply is handed over without a wake-up on another core) and
// tens of microseconds when they do not. An unpinned run jumps between the
// two, so every pair (our client and its floor, curl and atftp) runs with the
// client on one CPU and the server on a CPU chosen by the placement.
#pragma once

#include <memory>
#include <string>

#include "support/servers/ChildProcess.h"
#include "support/servers/TestServers.h"

// Where the two ends of an exchange run.
struct TPlacement {
  std::string Name;  // "same" or "split"
  int ClientCpu = 0;
  int ServerCpu = 0;
};

// "same": client and server on CPU 0; "split": client on 0, server on 1 (on a
// machine with a single CPU both are 0). Unknown names raise.
TPlacement PlacementByName(const std::string& name);

// Pins the calling process (every thread started afterwards too) to one CPU.
void PinThisProcess(int cpu);

// The benchmarks' own files: the zone and the captured answer.
std::string FixturePath(const std::string& name);

// The servers come from the tests' own launchers (support/servers/TestServers.h);
// these add the benchmarks' files and the CPU they are pinned to.

// BIND 9 named, authoritative for bench.tolvane.test (fixtures/bench.zone),
// answering ANY in full with nothing in the authority and additional
// sections, so the answer is exactly the 13 apex records. Each of extraZones
// gets the same records at its own apex (the program asks for its service
// host name).
class TNamedServer : public NamedProcess {
 public:
  // port 0 picks a free high port.
  TNamedServer(const std::string& address, int port, int cpu,
               const std::vector<std::string>& extraZones = {});
  static constexpr const char* ZoneName = "bench.tolvane.test";
};

// chronyd: a local stratum-8 clock that never touches the machine's clock.
class TChronyServer : public ChronydProcess {
 public:
  TChronyServer(const std::string& address, int port, int cpu);
};

// in.tftpd serving a scratch folder that holds one file of random bytes named
// FileName, of the given size, and a small one of 1000 bytes, SmallFileName,
// the size of a typical test file. Dir() is free for the clients' output.
class TTftpServer : public TftpdProcess {
 public:
  TTftpServer(const std::string& address, int port, int cpu, std::size_t fileSize);
  static constexpr const char* FileName = "bench.bin";
  static constexpr const char* SmallFileName = "small.bin";
  const std::string& FileBytes() const { return FBytes; }

 private:
  std::string FBytes;
};

// The DNS query for ZoneName ANY with recursion desired and the given ID, the
// same bytes the resolver sends; used by the floors and the readiness probes.
std::string BareAnyQuery(std::uint16_t id);
// The 48-byte SNTP request with a zero transmit time.
std::string BareNtpRequest();

// One unconnected UDP socket on loopback for the floors: sendto, then a
// blocking recvfrom (SO_RCVTIMEO guards against a lost datagram without
// costing anything per call). An IPv4 socket, or an IPv6 one for the floor
// of an exchange over ::1.
class TBareUdp {
 public:
  explicit TBareUdp(bool ipv6 = false);
  ~TBareUdp();
  TBareUdp(const TBareUdp&) = delete;
  TBareUdp& operator=(const TBareUdp&) = delete;

  // To an address of the socket's family.
  void SendTo(const std::string& ip, int port, const void* data, std::size_t size);
  // Bytes received, -1 on time-out; the sender's port in fromPort.
  long Receive(void* buffer, std::size_t size, int* fromPort = nullptr);
  // One request, one answer from anywhere; the answer's length or -1.
  long RoundTrip(const std::string& ip, int port, const std::string& request, void* buffer,
                 std::size_t size);

 private:
  int FSocket = -1;
};
