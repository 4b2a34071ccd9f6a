// The program itself: the time from starting it to the window showing the
// help text, and the peak resident size of a full test run against local
// servers.
//
// The built Tolvane is copied into a scratch folder next to an INI of ours
// whose two profiles name only the loopback servers started here (named on
// 127.0.0.27:53, chronyd on 127.0.0.28:123, in.tftpd on 127.0.0.29:69: the
// program's clients use the standard ports). It runs in an X server of its own
// (Xvfb) with cap_sys_time dropped (capsh) and the system bus of
// IsolateNetwork, which cannot exist, so it can never set the clock, and
// with the probe of program_probe.cpp preloaded, which times the help and
// presses Start.
//
// Usage: bench_program [--starts=N] [--out=FILE] [--quick] [--platform=xvfb|offscreen]
//   --quick: one full run with the small file only (what ctest does).
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchServers.h"
#include "app/uMain.h"
#include "support/servers/Isolation.h"

#ifndef TOLVANE_BENCH_PROGRAM
#error "TOLVANE_BENCH_PROGRAM must name the built program"
#endif
#ifndef TOLVANE_BENCH_PROBE_LIB
#error "TOLVANE_BENCH_PROBE_LIB must name the probe library"
#endif

namespace {

constexpr const char* DnsAddress = "127.0.0.27";
constexpr const char* NtpAddress = "127.0.0.28";
constexpr const char* TftpAddress = "127.0.0.29";

// An X server of our own on the first free display from :90 on.
class TXvfb {
 public:
  TXvfb() {
    for (int n = 90; n < 140; ++n) {
      if (XDisplayTaken(n)) continue;
      FDisplay = ":" + std::to_string(n);
      FProcess = std::make_unique<ChildProcess>(std::vector<std::string>{
          "Xvfb", FDisplay, "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (WaitUntil([&] { return std::filesystem::exists(socket) || !FProcess->Running(); }) &&
          FProcess->Running())
        return;
      FProcess.reset();
    }
    throw std::runtime_error("Xvfb did not start");
  }
  const std::string& Display() const { return FDisplay; }

 private:
  std::string FDisplay;
  std::unique_ptr<ChildProcess> FProcess;
};

double MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

std::map<std::string, std::string> ParseProbeOutput(const std::string& text) {
  std::map<std::string, std::string> values;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "log<<") {
      std::string log, l;
      while (std::getline(in, l) && l != ">>log") log += l + "\n";
      values["log"] = log;
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

class TProgramBench {
 public:
  TProgramBench(std::string platform)
      : FPlatform(std::move(platform)), FDir(MakeTempDir("tolvane-bench-program")) {
    if (FPlatform == "xvfb") FX = std::make_unique<TXvfb>();
    // The program asks for its service host name; named answers for it with
    // the same 13 records as for the benchmark zone.
    FDns = std::make_unique<TNamedServer>(DnsAddress, 53, 1,
                                          std::vector<std::string>{ServiceHostName});
    FNtp = std::make_unique<TChronyServer>(NtpAddress, 123, 1);
    FTftp = std::make_unique<TTftpServer>(TftpAddress, 69, 1, 10 * 1024 * 1024);
    FExe = FDir + "/Tolvane";
    std::filesystem::copy_file(TOLVANE_BENCH_PROGRAM, FExe);
    ::chmod(FExe.c_str(), 0755);
    WriteIni(TTftpServer::SmallFileName);
  }
  ~TProgramBench() { RemoveTree(FDir); }

  // Both profiles name only our servers; the file decides the TFTP size.
  void WriteIni(const std::string& tftpFile) {
    std::string ini;
    for (const char* section : {"centrex", "connect"}) {
      ini += std::string("[") + section + "]\r\n";
      ini += std::string("tftp=") + TftpAddress + "\r\n";
      ini += "tftpfile=" + tftpFile + "\r\n";
      ini += std::string("ntp=") + NtpAddress + "\r\n";
      ini += std::string("dns=") + DnsAddress + "\r\n";
    }
    WriteFile(FDir + "/Tolvane.ini", ini);
  }

  // Starts the program once with the probe in the given mode; what it wrote.
  std::map<std::string, std::string> RunOnce(const std::string& mode) {
    const std::string out = FDir + "/probe.out";
    std::remove(out.c_str());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("QT_QPA_PLATFORM=", 0) == 0 ||
          v.rfind("LD_PRELOAD=", 0) == 0 || v.rfind("TOLVANE_BENCH_", 0) == 0 ||
          v.rfind("ASAN_OPTIONS=", 0) == 0)
        continue;
      env.push_back(v);
    }
    // In a sanitizer build the preloaded probe comes before the ASan runtime
    // that the program links; tell ASan that this is intended. Other builds
    // ignore the variable.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") +
                  (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    if (FX) {
      env.push_back("DISPLAY=" + FX->Display());
    } else {
      env.push_back("QT_QPA_PLATFORM=offscreen");
    }
    env.push_back(std::string("LD_PRELOAD=") + TOLVANE_BENCH_PROBE_LIB);
    env.push_back("TOLVANE_BENCH_PROBE=" + mode);
    env.push_back("TOLVANE_BENCH_OUT=" + out);
    // The program starts in another working directory, as from a desktop.
    const std::vector<std::string> argv = {
        "capsh", "--drop=cap_sys_time", "--", "-c", "cd / && exec \"$@\"", "tolvane", FExe};
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    char t0[64];
    pid_t pid = -1;
    // T0 goes in last, as close to the start as it can be.
    std::snprintf(t0, sizeof t0, "TOLVANE_BENCH_T0=%.0f", MonotonicNs());
    env.push_back(t0);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (::posix_spawnp(&pid, "capsh", nullptr, nullptr, args.data(), envp.data()) != 0)
      throw std::runtime_error("cannot start capsh");
    // A run that hangs (an error box, a missing server) is ended by its PID.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        throw std::runtime_error("the program did not finish within 60 s");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto values = ParseProbeOutput(ReadFile(out));
    if (values.count("error") != 0) throw std::runtime_error("probe: " + values["error"]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("the program ended with status " + std::to_string(status));
    return values;
  }

  // A full run of the centrex profile; the peak RSS in KiB. The log must show
  // every check succeeding, or the run did not measure what it claims.
  long FullRun(const std::string& tftpFile, std::string& log) {
    WriteIni(tftpFile);
    auto values = RunOnce("run");
    log = values["log"];
    if (log.find("Error") != std::string::npos || log.find(" ... OK") == std::string::npos)
      throw std::runtime_error("the full run did not pass every check:\n" + log);
    return std::stol(values.at("rss_kib"));
  }

 private:
  std::string FPlatform;
  std::string FDir;
  std::unique_ptr<TXvfb> FX;
  std::unique_ptr<TNamedServer> FDns;
  std::unique_ptr<TChronyServer> FNtp;
  std::unique_ptr<TTftpServer> FTftp;
  std::string FExe;
};

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  int starts = 15;
  bool quick = false;
  std::string outPath;
  std::string platform = "xvfb";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--starts=", 0) == 0) {
      starts = std::max(1, std::stoi(a.substr(9)));
    } else if (a.rfind("--out=", 0) == 0) {
      outPath = a.substr(6);
    } else if (a == "--quick") {
      quick = true;
    } else if (a.rfind("--platform=", 0) == 0) {
      platform = a.substr(11);
    } else {
      std::cerr << "usage: bench_program [--starts=N] [--out=FILE] [--quick] "
                   "[--platform=xvfb|offscreen]\n";
      return 2;
    }
  }
  try {
    // Servers on the standard ports, seen by no other program and gone with
    // this one (support/servers/Isolation.h).
    IsolateNetwork();
    TProgramBench bench(platform);
    std::vector<double> ms;
    for (int i = 0; i < starts; ++i) {
      ms.push_back(std::stod(bench.RunOnce("help").at("help_ms")));
      std::cerr << "start " << i + 1 << ": help shown after " << ms.back() << " ms\n";
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    std::string logSmall, logLarge;
    const long rssSmall = bench.FullRun(TTftpServer::SmallFileName, logSmall);
    std::cerr << "full run, 1000-byte TFTP file: peak RSS " << rssSmall << " KiB\n" << logSmall;
    long rssLarge = -1;
    if (!quick) {
      rssLarge = bench.FullRun(TTftpServer::FileName, logLarge);
      std::cerr << "full run, 10 MiB TFTP file: peak RSS " << rssLarge << " KiB\n";
    }
    std::ostringstream json;
    json << "{\n  \"platform\": " << JsonString(platform) << ",\n  \"start_to_help_ms\": [";
    for (std::size_t i = 0; i < ms.size(); ++i) json << (i ? ", " : "") << ms[i];
    json << "],\n  \"start_to_help_ms_median\": " << median
         << ",\n  \"peak_rss_kib_small\": " << rssSmall;
    if (rssLarge >= 0) json << ",\n  \"peak_rss_kib_10mib\": " << rssLarge;
    json << ",\n  \"log_small\": " << JsonString(logSmall) << "\n}\n";
    if (outPath.empty()) {
      std::cout << json.str();
    } else {
      WriteFile(outPath, json.str());
    }
  } catch (const std::exception& e) {
    std::cerr << "bench_program: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
