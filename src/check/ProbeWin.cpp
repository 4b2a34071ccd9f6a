// The Windows build has no probe endpoint: Debian's HTTP library is a Linux
// library, and a Prometheus exporter belongs on the monitoring side's
// machines. Its exposition, run slots and routes are built and tested here
// all the same; --listen says the endpoint is not in this build.
#include <iostream>

#include "Probe.h"

int ServeProbes(const std::string&, const std::string&, const std::string&) {
  std::cerr << "tolvane-check: --listen is not in the Windows build\n";
  return 3;
}
