#include "BenchExchangeClients.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>

#include "dns/IdDNSResolver.h"
#include "net/IdStopEvent.h"
#include "platform/Classes.h"
#include "sntp/IdSNTP.h"
#include "tftp/IdTrivialFTP.h"

// The settings are those of the window's clients, except the port (the
// servers listen on high ports here) and, for TFTP, the mode: see the header.

TBenchDnsClient::TBenchDnsClient(const std::string& host, int port, bool stoppable)
    : FResolver(std::make_unique<TIdDNSResolver>()) {
  if (stoppable) FResolver->StopEvent = std::make_shared<TIdStopEvent>();
  FResolver->Host = host;
  FResolver->Port = port;
  FResolver->ReceiveTimeout = 4000;
  FResolver->QueryRecords = TQueryType{qtSTAR};
}

TBenchDnsClient::~TBenchDnsClient() = default;

int TBenchDnsClient::Lookup(const std::string& domain) {
  FResolver->Results().Clear();
  FResolver->Lookup(domain);
  return FResolver->Results().Count();
}

std::string TBenchDnsClient::Query(const std::string& domain) {
  FResolver->BuildQuery(domain);
  return FResolver->QueryMessage();
}

TBenchSntpClient::TBenchSntpClient(const std::string& host, int port, bool stoppable)
    : FClient(std::make_unique<TIdSNTP>()) {
  if (stoppable) FClient->StopEvent = std::make_shared<TIdStopEvent>();
  FClient->Host = host;
  FClient->Port = port;
  FClient->ReceiveTimeout = 1000;
  FClient->BroadcastEnabled = true;
}

TBenchSntpClient::~TBenchSntpClient() = default;

bool TBenchSntpClient::ServerTime() { return FClient->ServerTime() != 0; }

TBenchTftpClient::TBenchTftpClient(const std::string& host, int port, int blockSize, bool stoppable)
    : FClient(std::make_unique<TIdTrivialFTP>()) {
  if (stoppable) FClient->StopEvent = std::make_shared<TIdStopEvent>();
  FClient->Host = host;
  FClient->Port = port;
  FClient->ReceiveTimeout = 1000;
  FClient->TransferMode = tfOctet;
  FClient->RequestedBlockSize = blockSize;
  FClient->BroadcastEnabled = true;
}

TBenchTftpClient::~TBenchTftpClient() = default;

namespace {

using Clock = std::chrono::steady_clock;

// The end of a transfer proper is our acknowledgement of the last block:
// the floor's time includes its last send too. The program has no event
// after that send, so this process watches its own sends: every sendto of
// the process, ours and the floor's alike, passes here and costs one clock
// read while a download is being timed.
std::atomic<bool> WatchSends{false};
Clock::time_point LastSend{};

}  // namespace

extern "C" ssize_t sendto(int fd, const void* buffer, size_t length, int flags, const sockaddr* to,
                          socklen_t toLength) {
  using SendTo = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
  static const auto real = reinterpret_cast<SendTo>(::dlsym(RTLD_NEXT, "sendto"));
  const ssize_t sent = real(fd, buffer, length, flags, to, toLength);
  if (WatchSends.load(std::memory_order_relaxed)) LastSend = Clock::now();
  return sent;
}

TBenchTftpResult TBenchTftpClient::Download(const std::string& fileName) {
  TMemoryStream stream;
  Clock::time_point lastBlock{};
  // OnWork follows the storing of every new block; the last call is the last
  // block, and the next send is its acknowledgement.
  FClient->OnWork = [&lastBlock](TIdUDPBase*, TWorkMode, std::int64_t) {
    lastBlock = Clock::now();
  };
  LastSend = Clock::time_point{};
  WatchSends = true;
  const Clock::time_point start = Clock::now();
  FClient->Download(fileName, stream);
  WatchSends = false;
  FClient->OnWork = nullptr;
  TBenchTftpResult result;
  result.Bytes = static_cast<std::size_t>(stream.Size());
  // Without a send after the last block the watch missed the client's sends
  // (they went another way than sendto): no time rather than a wrong one.
  result.FinalAckSeconds =
      LastSend > lastBlock ? std::chrono::duration<double>(LastSend - start).count() : -1;
  return result;
}
