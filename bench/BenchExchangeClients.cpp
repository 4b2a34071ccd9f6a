#include "BenchExchangeClients.h"

#include <chrono>

#include "dns/IdDNSResolver.h"
#include "platform/Classes.h"
#include "sntp/IdSNTP.h"
#include "tftp/IdTrivialFTP.h"

// The settings are those of the window's clients, except the port (the
// servers listen on high ports here) and, for TFTP, the mode: see the header.

TBenchDnsClient::TBenchDnsClient(const std::string& host, int port)
    : FResolver(std::make_unique<TIdDNSResolver>()) {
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

TBenchSntpClient::TBenchSntpClient(const std::string& host, int port)
    : FClient(std::make_unique<TIdSNTP>()) {
  FClient->Host = host;
  FClient->Port = port;
  FClient->ReceiveTimeout = 1000;
  FClient->BroadcastEnabled = true;
}

TBenchSntpClient::~TBenchSntpClient() = default;

bool TBenchSntpClient::ServerTime() { return FClient->ServerTime() != 0; }

TBenchTftpClient::TBenchTftpClient(const std::string& host, int port, int blockSize)
    : FClient(std::make_unique<TIdTrivialFTP>()) {
  FClient->Host = host;
  FClient->Port = port;
  FClient->ReceiveTimeout = 1000;
  FClient->TransferMode = tfOctet;
  FClient->RequestedBlockSize = blockSize;
  FClient->BroadcastEnabled = true;
}

TBenchTftpClient::~TBenchTftpClient() = default;

TBenchTftpResult TBenchTftpClient::Download(const std::string& fileName) {
  using Clock = std::chrono::steady_clock;
  TMemoryStream stream;
  Clock::time_point lastBlock{};
  // OnWork follows the storing of every new block; the last call is the last
  // block. One clock read a block costs nothing next to a round trip.
  FClient->OnWork = [&lastBlock](TIdUDPBase*, TWorkMode, std::int64_t) {
    lastBlock = Clock::now();
  };
  const Clock::time_point start = Clock::now();
  FClient->Download(fileName, stream);
  FClient->OnWork = nullptr;
  TBenchTftpResult result;
  result.Bytes = static_cast<std::size_t>(stream.Size());
  result.LastBlockSeconds = std::chrono::duration<double>(lastBlock - start).count();
  return result;
}
