// A real NTP server for the tests: chronyd on 127.0.0.1 at a free high port
// (support/servers/TestServers.h: it never touches the clock, and has no command port),
// serving its own clock as stratum 8. A missing chronyd fails the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/servers/TestServers.h"

class ChronydServer {
 public:
  ChronydServer() {
    try {
      FServer = std::make_unique<ChronydProcess>(ServerSite{});
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }

  bool Ready() const { return FServer != nullptr; }
  int Port() const { return FServer ? FServer->Port() : 0; }

 private:
  std::unique_ptr<ChronydProcess> FServer;
};
