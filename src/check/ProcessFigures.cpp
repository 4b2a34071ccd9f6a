/*
 * Builds the process's CPU, memory, start time and descriptor families from /proc and system
 * calls. ProcessMetrics takes the stat line from StatFields and turns ticks into seconds and pages
 * into bytes; when that line is too short or a number does not parse, the whole result is empty. A
 * descriptor figure that cannot be read only leaves its own family without a sample.
 */
#include "ProcessFigures.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "ProbeExposition.h"

namespace {

// The fields of /proc/self/stat after the command's name, which is in
// parentheses and may hold spaces and parentheses itself; field 3 (state)
// first.
std::vector<std::string> StatFields() {
  std::ifstream file("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The last ')' ends the name: in "7 (a) b) S 1" the fields start at S.
  const std::size_t close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// The boot time, seconds since the epoch (btime of /proc/stat); 0 when unknown.
double BootTime() {
  std::ifstream file("/proc/stat");
  for (std::string line; std::getline(file, line);)
    if (line.rfind("btime ", 0) == 0) return std::stod(line.substr(6));
  return 0;
}

int OpenFds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  // With descriptors 0, 1 and 2 open and the listing's own as 3, count reaches 4 and the result is
  // 3.
  int count = 0;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count - 1;  // the listing's own
}

}  // namespace

std::string ProcessMetrics() {
  // Field 24 is the highest one used, at index 21, hence the 22 entries required.
  const std::vector<std::string> stat = StatFields();
  // Field n of the stat line is stat[n - 3].
  if (stat.size() < 22) return {};
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double pageSize = static_cast<double>(::sysconf(_SC_PAGESIZE));
  std::string text;
  try {
    TFamily cpu("process_cpu_seconds_total", "counter",
                "Total user and system CPU time spent in seconds.");
    // User plus system time, in ticks: 150 and 50 at 100 ticks a second give 2 seconds.
    cpu.Add((std::stod(stat[14 - 3]) + std::stod(stat[15 - 3])) / ticks);
    TFamily resident("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    resident.Add(std::stod(stat[24 - 3]) * pageSize);
    TFamily virt("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
    virt.Add(std::stod(stat[23 - 3]));
    TFamily started("process_start_time_seconds", "gauge",
                    "Start time of the process since unix epoch in seconds.");
    // Field 22 counts ticks from boot, so the boot time is added to it.
    started.Add(BootTime() + std::stod(stat[22 - 3]) / ticks);
    for (const TFamily* family : {&cpu, &resident, &virt, &started}) family->AppendTo(text);
  } catch (const std::exception&) {
    return {};
  }
  TFamily open("process_open_fds", "gauge", "Number of open file descriptors.");
  if (const int fds = OpenFds(); fds >= 0) open.Add(fds);
  TFamily max("process_max_fds", "gauge", "Maximum number of open file descriptors.");
  rlimit limit{};
  // An unlimited soft limit has no number to show.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    max.Add(static_cast<double>(limit.rlim_cur));
  open.AppendTo(text);
  max.AppendTo(text);
  return text;
}
