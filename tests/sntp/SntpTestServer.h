// A real NTP server for the tests: chronyd on 127.0.0.1 (or the address
// given, of either family) at a free high port
// (support/servers/TestServers.h: it never touches the clock, and has no command port),
// serving its own clock as stratum 8. A missing chronyd fails the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/servers/TestServers.h"

class ChronydServer {
 public:
  explicit ChronydServer(const std::string& address = "127.0.0.1") {
    try {
      FServer = std::make_unique<ChronydProcess>(ServerSite{address, 0, -1, ""});
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }

  bool Ready() const { return FServer != nullptr; }
  int Port() const { return FServer ? FServer->Port() : 0; }

 private:
  std::unique_ptr<ChronydProcess> FServer;
};
