// The Windows build has no probe endpoint: Debian's HTTP library is a Linux
// library, and a Prometheus exporter belongs on the monitoring side's
// machines. --listen says so instead.
#include <iostream>

#include "Probe.h"

int ServeProbes(const std::string&, const std::string&) {
  std::cerr << "tolvane-check: --listen is not in the Windows build\n";
  return 3;
}
