// The real TFTP server for the TFTP tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/servers/TestServers.h"

namespace tftptest {

// in.tftpd (tftpd-hpa) on 127.0.0.1 (or the address given, of either
// family) at a free high port, serving a fresh temporary directory
// (support/servers/TestServers.h). A missing server fails the test: the
// constructor raises.
class RealTftpServer {
 public:
  // Files: path below the served directory -> content.
  explicit RealTftpServer(const std::map<std::string, std::string>& files,
                          const std::vector<std::string>& extraArgs = {},
                          const std::string& address = "127.0.0.1")
      : FServer(ServerSite{address, 0, -1, ""}, files, extraArgs) {}

  int Port() const { return FServer.Port(); }
  std::string Dir() const { return FServer.Root(); }

 private:
  TftpdProcess FServer;
};

}  // namespace tftptest
