// Our three clients, set up the way the program sets them up, behind a small
// face that the exchange benchmark times.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class TIdDNSResolver;
class TIdSNTP;
class TIdTrivialFTP;

// Stoppable: the client holds a stop event that is never signaled, as a
// client of a run that can be broken off does; each of its waits then
// watches the socket and the event together (net/IdUDPBase.h).
class TBenchDnsClient {
 public:
  TBenchDnsClient(const std::string& host, int port, bool stoppable = false);
  ~TBenchDnsClient();
  // One Lookup of type ANY; the number of records in Results.
  int Lookup(const std::string& domain);
  // The query bytes that Lookup sends for domain, for the floor.
  std::string Query(const std::string& domain);

 private:
  std::unique_ptr<TIdDNSResolver> FResolver;
};

class TBenchSntpClient {
 public:
  TBenchSntpClient(const std::string& host, int port, bool stoppable = false);
  ~TBenchSntpClient();
  // One ServerTime; false when it gave the zero DateTime.
  bool ServerTime();

 private:
  std::unique_ptr<TIdSNTP> FClient;
};

struct TBenchTftpResult {
  std::size_t Bytes = 0;
  // From the start of Download to its acknowledgement of the last block (the
  // end of the transfer proper, before the final wait); -1 when unknown.
  double FinalAckSeconds = 0;
};

class TBenchTftpClient {
 public:
  TBenchTftpClient(const std::string& host, int port, int blockSize, bool stoppable = false);
  ~TBenchTftpClient();
  // One Download into a fresh memory stream, in octet mode (the mode that
  // curl and atftp use, so every client gets the very same bytes).
  TBenchTftpResult Download(const std::string& fileName);

 private:
  std::unique_ptr<TIdTrivialFTP> FClient;
};
