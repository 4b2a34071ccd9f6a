// A real NTP server for the tests: chronyd on 127.0.0.1 at a free high port,
// started with -x so that it never touches the machine's clock, in the
// foreground (-d), with no upstream servers, serving its own clock as
// stratum 8. Missing chronyd fails the test (Debian package chrony).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/IdException.h"
#include "sntp/IdSNTP.h"
#include "support/ChildProcess.h"

class ChronydServer {
 public:
  ChronydServer() {
    if (FindProgram("chronyd").empty()) {
      ADD_FAILURE() << "chronyd is not installed (Debian package chrony)";
      return;
    }
    FDir = MakeTempDir("tolvane-chronyd");
    FPort = FreeUdpPort();
    const std::string config = FDir + "/chrony.conf";
    WriteFile(config,
              "local stratum 8\n"
              "allow 127.0.0.1\n"
              "port " +
                  std::to_string(FPort) +
                  "\n"
                  "bindaddress 127.0.0.1\n"
                  "cmdport 0\n"
                  "pidfile " +
                  FDir +
                  "/chronyd.pid\n"
                  "driftfile " +
                  FDir + "/chrony.drift\n");
    FServer = std::make_unique<ChildProcess>(
        std::vector<std::string>{"chronyd", "-x", "-d", "-u", "root", "-f", config}, FDir + "/chronyd.log");
    // Ready when it answers; it serves its own clock at once.
    TIdSNTP probe;
    probe.Host = "127.0.0.1";
    probe.Port = FPort;
    probe.ReceiveTimeout = 200;
    // Until it listens, its port refuses (10054).
    FReady = WaitUntil([&] {
      try {
        return FServer->Running() && probe.ServerTime() != 0;
      } catch (const EIdSocketError&) {
        return false;
      }
    });
    if (!FReady) ADD_FAILURE() << "chronyd did not answer:\n" << ReadFile(FDir + "/chronyd.log");
  }
  ~ChronydServer() {
    FServer.reset();
    if (!FDir.empty()) RemoveTree(FDir);
  }
  ChronydServer(const ChronydServer&) = delete;
  ChronydServer& operator=(const ChronydServer&) = delete;

  bool Ready() const { return FReady; }
  int Port() const { return FPort; }

 private:
  std::string FDir;
  int FPort = 0;
  bool FReady = false;
  std::unique_ptr<ChildProcess> FServer;
};
