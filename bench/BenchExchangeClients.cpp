#include "BenchExchangeClients.h"
#include "dns/IdDNSResolver.h"
#include "sntp/IdSNTP.h"
#include "tftp/IdTrivialFTP.h"
#include <stdexcept>
TBenchDnsClient::TBenchDnsClient(const std::string&, int) {}
TBenchDnsClient::~TBenchDnsClient() = default;
int TBenchDnsClient::Lookup(const std::string&) { return 0; }
TBenchSntpClient::TBenchSntpClient(const std::string&, int) {}
TBenchSntpClient::~TBenchSntpClient() = default;
bool TBenchSntpClient::ServerTime() { return false; }
TBenchTftpClient::TBenchTftpClient(const std::string&, int, int) {}
TBenchTftpClient::~TBenchTftpClient() = default;
TBenchTftpResult TBenchTftpClient::Download(const std::string&) { return {}; }
