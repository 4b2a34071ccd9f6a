// tolvane-check: the window's checks without a window, for scripts and
// monitoring. The same form walks the same profile of the same INI and writes
// the same report lines (app/HeadlessRun.h); this front end prints them
// (text), or one JSON document (json), or a monitoring plugin's status line
// (plugin), and exits with the monitoring-plugin status: 0 OK, 1 WARNING, 2
// CRITICAL, 3 UNKNOWN (a usage or configuration problem, or output that could
// not be written).
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Formats.h"
#include "JsonText.h"
#include "ProgramIo.h"
#include "app/HeadlessRun.h"
#include "app/uMainDNS.h"
#include "platform/ConfigPath.h"
#include "platform/SysUtils.h"
#include "platform/VisibleChars.h"

namespace {

const char* const kProgram = "tolvane-check";

const char* const kUsage =
    "Usage: tolvane-check [--ini FILE] [--format text|json|plugin] [--set-clock]\n"
    "                     [-4|-6] [-w RANGE] [-c RANGE] [--warning-time RANGE]\n"
    "                     [--critical-time RANGE] [--expect-sha256 HEX]\n"
    "                     [-t SECONDS [--timeout-critical]] [-v...]\n"
    "                     [NTP and DNS options] [--] PROFILE\n";

const char* const kHelp =
    "Checks, as the Tolvane window's Start does, whether the TFTP, NTP and DNS\n"
    "servers of one profile of the INI answer, and writes what it found to\n"
    "standard output. A profile is any section of the INI (the window's are\n"
    "centrex and connect).\n"
    "\n"
    "  --ini FILE       the INI to read (default: the one the Tolvane window\n"
    "                   beside this program uses); it is never written\n"
    "  --format text    the report's lines, as the window shows them (default)\n"
    "  --format json    one JSON document: each check's kind, server, outcome,\n"
    "                   state, time taken and content, and the report's lines\n"
    "  --format plugin  a monitoring plugin's status line with performance\n"
    "                   data, then the report's lines\n"
    "  --set-clock      set this machine's clock from the NTP server, as the\n"
    "                   window does (never done without this option)\n"
    "  -4, --ipv4       every check uses an IPv4 address: a server without one\n"
    "                   fails its check (CRITICAL)\n"
    "  -6, --ipv6       every check uses an IPv6 address, the same way\n"
    "  -w, --warning RANGE      WARNING when the NTP offset, either way, is\n"
    "                           outside RANGE (seconds)\n"
    "  -c, --critical RANGE     CRITICAL when it is outside RANGE\n"
    "  --warning-time RANGE     WARNING when a check's time is outside RANGE\n"
    "  --critical-time RANGE    CRITICAL when it is outside RANGE\n"
    "                   RANGE as monitoring plugins write it: N (0 to N: a plain\n"
    "                   number is the most that is fine), N: (N or more), ~:N\n"
    "                   (N or less), N:M (N to M), @N:M (alert inside N to M)\n"
    "  --expect-sha256 HEX      CRITICAL when the TFTP file's SHA-256 differs\n"
    "  -o, --expected-offset SECONDS  the NTP offset expected (may be negative):\n"
    "                           -w and -c are then its distance from this\n"
    "  --warning-stratum N, --critical-stratum N\n"
    "                           WARNING, CRITICAL when the NTP stratum is larger\n"
    "  --warning-root-distance SECONDS, --critical-root-distance SECONDS\n"
    "                           ... when the NTP root distance (root delay / 2 +\n"
    "                           root dispersion) is larger\n"
    "  --dns-require-flags FLAGS  CRITICAL when a DNS answer lacks one of FLAGS\n"
    "                           (comma-separated: aa, tc, ra, ad)\n"
    "  --dns-forbid-flags FLAGS   CRITICAL when a DNS answer has one of FLAGS\n"
    "  --dns-tcp-fallback         a DNS answer with TC (truncated) set is asked\n"
    "                           again over TCP, of the same server, and that\n"
    "                           answer is judged (the JSON says \"transport\")\n"
    "  -t, --timeout SECONDS    stop the run after this long: the check under\n"
    "                           way ends, no later one starts, and the state is\n"
    "                           UNKNOWN with what was found by then\n"
    "  --timeout-critical       CRITICAL instead of UNKNOWN when -t stops the run\n"
    "  -v, --verbose    more on standard error, once a -v: -vv the INI, profile\n"
    "                   and limits in force, -vvv each check as it starts and ends\n"
    "                   (the status line already names each check not OK)\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "Exit status: 0 OK; 1 WARNING (a threshold passed, or a DNS answer that is\n"
    "minimal (RFC 8482), truncated or without records); 2 CRITICAL (a check\n"
    "failed, the TFTP file is not the expected one, or an error ended the run);\n"
    "3 UNKNOWN: a usage or configuration problem (bad option, a profile the INI\n"
    "has no section for, no such INI) or an output that could not be written.\n"
    "See tolvane-check(1).\n"
    "The probe endpoint for Prometheus is tolvane_exporter(1).\n";

// The format the output is to be in, known before any problem is told:
// the --format the call gives, if it is one of the three.
std::string OutputFormat = "text";

std::string FormatGiven(const std::vector<std::string>& args) {
  std::string format = "text";
  for (std::size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    std::string given;
    if (args[i] == "--format" && i + 1 < args.size())
      given = args[++i];
    else if (args[i].rfind("--format=", 0) == 0)
      given = args[i].substr(9);
    else
      continue;
    if (given == "text" || given == "json" || given == "plugin") format = given;
  }
  return format;
}

int Finish(int status);
void Output(const std::string& text);

// A message on standard error, in one write. Through C's stream rather than
// std::cerr: the C++ streams' start-up builds every facet of the classic
// locale, for each of the thousands of starts a monitoring engine makes.
void Tell(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// A problem that ends the program before any check: standard output says
// it too, so that a monitoring engine does not show an empty output.
int Problem(const std::string& problem, const std::string& more = "") {
  Output(ProblemOutput(OutputFormat, problem, TOLVANE_VERSION));
  Tell(std::string(kProgram) + ": " + problem + "\n" + more);
  return Finish(csUnknown);
}

int Usage(const std::string& problem) {
  return Problem(problem,
                 std::string(kUsage) + "Try 'tolvane-check --help' for more information.\n");
}

// Standard output and the first error a write to it gave. A report that went
// nowhere (a full disk, a closed standard output) must not pass for one that
// was read: it ends the program with status 3, whatever the checks found.
int OutputError = 0;

void Output(const std::string& text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && OutputError == 0)
    OutputError = errno != 0 ? errno : EIO;
}

// Writes out what is buffered and closes standard output (where a file
// system may report a write error last); Status unless that or an earlier
// write failed.
int Finish(int status) {
  errno = 0;
  if (std::fflush(stdout) != 0 && OutputError == 0) OutputError = errno != 0 ? errno : EIO;
  if (std::ferror(stdout) && OutputError == 0) OutputError = EIO;
  if (const int error = CloseOutput(); error != 0 && OutputError == 0) OutputError = error;
  if (OutputError == 0) return status;
  Tell(std::string(kProgram) + ": cannot write to standard output: " + std::strerror(OutputError) +
       "\n");
  return csUnknown;
}

// The window's program: "Tolvane" in this program's folder. Its INI is the
// default one.
std::string WindowProgram() { return ExtractFilePath(ModuleFileName()) + "Tolvane"; }

// A threshold in seconds: a number, not negative.
std::optional<double> Seconds(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value) || value < 0)
    return std::nullopt;
  return value;
}

// The time limit of a run: a number of seconds above 0, up to a day and more
// but not so far that the wait's arithmetic overflows.
std::optional<double> TimeLimit(const std::string& text) {
  const std::optional<double> value = Seconds(text);
  if (!value || *value <= 0 || *value > 1e6) return std::nullopt;
  return value;
}

// Stops a run once its time is up, from a thread of its own, unless the run
// ended before.
class TRunTimer {
 public:
  TRunTimer(std::shared_ptr<TIdStopEvent> stop, double seconds)
      : FThread([this, stop = std::move(stop), seconds] {
          std::unique_lock lock(FMutex);
          if (!FEnded.wait_for(lock, std::chrono::duration<double>(seconds),
                               [&] { return FDone; })) {
            FExpired = true;
            stop->Signal();
          }
        }) {}
  ~TRunTimer() { End(); }
  TRunTimer(const TRunTimer&) = delete;
  TRunTimer& operator=(const TRunTimer&) = delete;

  // The run is over: whether the time ran out before.
  bool End() {
    {
      const std::lock_guard lock(FMutex);
      FDone = true;
    }
    FEnded.notify_all();
    if (FThread.joinable()) FThread.join();
    return FExpired;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FEnded;
  bool FDone = false;
  bool FExpired = false;
  std::thread FThread;
};

// Seconds to the millisecond.
std::string Milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::string CheckName(const TCheckKind& kind, const std::string& server) {
  return std::string(kind.Name) + " " + VisibleUtf8(server);
}

// A number of either sign (an expected offset).
std::optional<double> SignedNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value)) return std::nullopt;
  return value;
}

bool IsSha256Hex(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareOutput();
  const std::vector<std::string> args = ProgramArguments(argc, argv);
  OutputFormat = FormatGiven(args);
  std::string iniPath;
  std::string format = "text";
  bool setClock = false;
  TThresholds thresholds;
  std::vector<std::string> operands;
  std::optional<double> timeout;
  int verbose = 0;
  TIdFamily family = faAny;
  bool dnsTcpFallback = false;
  bool optionsDone = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An option's value: the next argument, or what follows "=" in
    // --name=value.
    const auto value = [&](const std::string& name, std::string& into) {
      if (arg == name) {
        if (i + 1 >= args.size()) return Usage("option " + name + " needs a value"), false;
        into = args[++i];
        return true;
      }
      into = arg.substr(name.size() + 1);
      return true;
    };
    const auto is = [&](const std::string& name) {
      return arg == name || (name.size() > 2 && arg.rfind(name + "=", 0) == 0);
    };
    const auto seconds = [&](const std::string& name, std::optional<TRange>& into) {
      std::string text;
      if (!value(name, text)) return false;
      into = TRange::Parse(text);
      if (!into)
        return Usage("option " + name +
                     " needs seconds or a range of them (N, N:, ~:N, N:M, @N:M)"),
               false;
      return true;
    };
    if (optionsDone || arg.empty() || arg[0] != '-' || arg == "-") {
      operands.push_back(arg);
    } else if (arg == "--") {
      optionsDone = true;
    } else if (arg == "--help" || arg == "-h") {
      Output(std::string(kUsage) + "\n" + kHelp);
      return Finish(csOK);
    } else if (arg == "--version" || arg == "-V") {
      Output(std::string(kProgram) + " " + TOLVANE_VERSION + "\n");
      return Finish(csOK);
    } else if (arg == "-4" || arg == "--ipv4") {
      family = faIPv4;
    } else if (arg == "-6" || arg == "--ipv6") {
      family = faIPv6;
    } else if (arg == "--set-clock") {
      setClock = true;
    } else if (is("--ini")) {
      if (!value("--ini", iniPath)) return csUnknown;
      if (iniPath.empty()) return Usage("option --ini needs a file");
    } else if (is("--format")) {
      if (!value("--format", format)) return csUnknown;
      if (format != "text" && format != "json" && format != "plugin")
        return Usage("unknown format '" + format + "' (text, json or plugin)");
    } else if (is("-w") || is("--warning")) {
      if (!seconds(arg == "-w" ? "-w" : "--warning", thresholds.OffsetWarning)) return csUnknown;
    } else if (is("-c") || is("--critical")) {
      if (!seconds(arg == "-c" ? "-c" : "--critical", thresholds.OffsetCritical)) return csUnknown;
    } else if (is("--warning-time")) {
      if (!seconds("--warning-time", thresholds.TimeWarning)) return csUnknown;
    } else if (is("--critical-time")) {
      if (!seconds("--critical-time", thresholds.TimeCritical)) return csUnknown;
    } else if (is("--expect-sha256")) {
      if (!value("--expect-sha256", thresholds.ExpectSha256)) return csUnknown;
      if (!IsSha256Hex(thresholds.ExpectSha256))
        return Usage("option --expect-sha256 needs 64 hex digits");
    } else if (is("-t") || is("--timeout")) {
      std::string text;
      if (!value(arg == "-t" ? "-t" : "--timeout", text)) return csUnknown;
      timeout = TimeLimit(text);
      if (!timeout)
        return Usage("option " + std::string(arg == "-t" ? "-t" : "--timeout") +
                     " needs seconds (a number above 0, at most 1000000)");
    } else if (arg == "--dns-tcp-fallback") {
      dnsTcpFallback = true;
    } else if (arg == "--timeout-critical") {
      thresholds.TimeoutStatus = csCritical;
    } else if (arg == "--verbose" || arg == "-v" || arg == "-vv" || arg == "-vvv") {
      verbose += arg == "--verbose" ? 1 : static_cast<int>(arg.size()) - 1;
      // The NTP server's own state and the offset it is expected to have.
    } else if (is("-o") || is("--expected-offset")) {
      const std::string name = arg == "-o" ? "-o" : "--expected-offset";
      std::string text;
      if (!value(name, text)) return csUnknown;
      thresholds.OffsetExpected = SignedNumber(text);
      if (!thresholds.OffsetExpected) return Usage("option " + name + " needs seconds (a number)");
    } else if (is("--warning-stratum") || is("--critical-stratum")) {
      const bool warning = is("--warning-stratum");
      const std::string name = warning ? "--warning-stratum" : "--critical-stratum";
      std::string text;
      if (!value(name, text)) return csUnknown;
      std::optional<double>& into =
          warning ? thresholds.StratumWarning : thresholds.StratumCritical;
      into = Seconds(text);
      if (!into) return Usage("option " + name + " needs a stratum (a number, 0 or more)");
    } else if (is("--warning-root-distance") || is("--critical-root-distance")) {
      const bool warning = is("--warning-root-distance");
      const std::string name = warning ? "--warning-root-distance" : "--critical-root-distance";
      std::string text;
      if (!value(name, text)) return csUnknown;
      std::optional<double>& into =
          warning ? thresholds.RootDistanceWarning : thresholds.RootDistanceCritical;
      into = Seconds(text);
      if (!into) return Usage("option " + name + " needs seconds (a number, 0 or more)");
      // The DNS answer's header flags.
    } else if (is("--dns-require-flags") || is("--dns-forbid-flags")) {
      const bool require = is("--dns-require-flags");
      const std::string name = require ? "--dns-require-flags" : "--dns-forbid-flags";
      std::string text;
      if (!value(name, text)) return csUnknown;
      if (!ParseDnsFlags(text, require ? thresholds.DnsRequireFlags : thresholds.DnsForbidFlags))
        return Usage("option " + name + " needs flags among aa, tc, ra, ad (comma-separated)");
    } else if (arg == "--listen" || arg.rfind("--listen=", 0) == 0) {
      // The endpoint moved into a program of its own, so that this one,
      // started for every check, loads no HTTP, TLS or YAML library.
      return Problem("the probe endpoint is now its own program: tolvane_exporter");
    } else {
      return Usage("unknown option '" + arg + "'");
    }
  }
  if (operands.size() != 1)
    return Usage(operands.empty() ? "no profile given" : "one profile only");
  // The INI is only read. A missing one is a configuration problem, never a
  // reason to write the defaults: their servers are the operator's.
  const bool defaultIni = iniPath.empty();
  if (defaultIni) iniPath = ConfigurationPath(WindowProgram());
  switch (PathKind(iniPath)) {
    case TPathKind::None:
      return Problem(
          "no such INI: " + iniPath,
          defaultIni ? "(the window writes it at its first start; or give --ini FILE)\n" : "");
    case TPathKind::Other:
      return Problem("not a regular file: " + iniPath);
    case TPathKind::RegularFile:
      break;
  }
  if (std::string first; !ReadFileBytes(iniPath, first, 1))
    return Problem("cannot read the INI: " + iniPath);
  // Any section of the INI is a profile, named as the INI writes it.
  const std::optional<std::string> section = FindProfile(iniPath, operands[0]);
  if (!section)
    return Problem("unknown profile '" + operands[0] + "' (the INI has no section [" + operands[0] +
                   "])");
  const std::string& profile = *section;

  if (verbose >= 2) {
    Tell(std::string(kProgram) + ": INI " + iniPath + ", profile " + VisibleUtf8(profile) +
         ", time limit " + (timeout ? JsonNumber(*timeout) + " s" : std::string("none")) +
         (setClock ? ", may set the clock" : "") +
         (family == faIPv4   ? ", IPv4 only"
          : family == faIPv6 ? ", IPv6 only"
                             : "") +
         (dnsTcpFallback ? ", a truncated DNS answer asked again over TCP" : "") + "\n");
  }
  THeadlessWatch watch;
  if (verbose >= 3) {
    watch.OnCheckStart = [](const TCheckStart& start) {
      Tell(std::string(kProgram) + ": check " + std::to_string(start.Number) + " of " +
           std::to_string(start.Count) + ": " + CheckName(*start.Kind, start.Server) + "\n");
    };
    watch.OnCheckEnd = [](const TCheckFound& found) {
      Tell(std::string(kProgram) + ": " + CheckName(*found.Kind, found.Server) +
           (found.Answered ? " answered" : " failed (" + VisibleUtf8(found.Error) + ")") + " in " +
           Milliseconds(found.Seconds) + " s\n");
    };
  }
  const auto stop = std::make_shared<TIdStopEvent>();
  THeadlessRun run;
  try {
    std::optional<TRunTimer> timer;
    if (timeout) timer.emplace(stop, *timeout);
    run = RunProfileHeadless(iniPath, profile, setClock, stop, watch, family, dnsTcpFallback);
    if (timer && timer->End() && run.Stopped) run.TimedOut = *timeout;
  } catch (const std::exception& e) {
    return Problem(JoinMessageLines(e.what(), " "));
  }
  if (run.Findings.empty() && !run.RunError)
    return Problem("profile " + profile + " of " + iniPath + " names no server to check");

  const TRunInfo info{TOLVANE_VERSION, iniPath, profile};
  if (format == "json")
    Output(JsonOutput(run, info, thresholds));
  else if (format == "plugin")
    Output(PluginOutput(run, thresholds));
  else
    Output(TextOutput(run));
  const int status = Finish(RunStatus(run, thresholds));
  // As the window's error box shows it, one line of the message a line.
  if (run.RunError) Tell(ErrorText(*run.RunError));
  if (run.TimedOut)
    Tell(std::string(kProgram) + ": timed out after " + JsonNumber(*run.TimedOut) + " s\n");
  return status;
}
