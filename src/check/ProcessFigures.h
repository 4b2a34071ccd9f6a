// This process's own figures as exporters show them on /metrics
// (process_cpu_seconds_total and its kin): from /proc/self on Linux; none on
// Windows, where the endpoint has no HTTP.
#pragma once

#include <string>

// The families, in the exposition format; "" where the system gives none.
std::string ProcessMetrics();
