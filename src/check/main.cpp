// tolvane-check: the window's checks without a window, for scripts and
// monitoring. The same form walks the same profile of the same INI and writes
// the same report lines (app/HeadlessRun.h); this front end prints them
// (text), or one JSON document (json), or a monitoring plugin's status line
// (plugin), and exits with the monitoring-plugin status: 0 OK, 1 WARNING, 2
// CRITICAL, 3 UNKNOWN (a usage or configuration problem, or output that could
// not be written).
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Formats.h"
#include "Probe.h"
#include "ProgramIo.h"
#include "app/HeadlessRun.h"
#include "app/uMainDNS.h"
#include "platform/ConfigPath.h"
#include "platform/SysUtils.h"

namespace {

const char* const kProgram = "tolvane-check";

const char* const kUsage =
    "Usage: tolvane-check [--ini FILE] [--format text|json|plugin] [--set-clock]\n"
    "                     [-w SECONDS] [-c SECONDS] [--warning-time SECONDS]\n"
    "                     [--critical-time SECONDS] [--expect-sha256 HEX]\n"
    "                     [NTP and DNS options] PROFILE\n"
    "       tolvane-check [--ini FILE] --listen [ADDRESS:]PORT\n";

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
    "  -w, --warning SECONDS    WARNING when the NTP offset, either way, is\n"
    "                           larger\n"
    "  -c, --critical SECONDS   CRITICAL when it is larger\n"
    "  --warning-time SECONDS   WARNING when a check takes longer\n"
    "  --critical-time SECONDS  CRITICAL when a check takes longer\n"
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
    "  --listen [ADDRESS:]PORT  serve Prometheus probes (GET /probe?target=PROFILE)\n"
    "                   on ADDRESS (127.0.0.1 unless given); never sets the clock\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Exit status: 0 OK; 1 WARNING (a threshold passed, or a DNS answer that is\n"
    "minimal (RFC 8482), truncated or without records); 2 CRITICAL (a check\n"
    "failed, the TFTP file is not the expected one, or an error ended the run);\n"
    "3 UNKNOWN: a usage or configuration problem (bad option, a profile the INI\n"
    "has no section for, no such INI) or an output that could not be written.\n"
    "See tolvane-check(1).\n";

int Usage(const std::string& problem) {
  std::cerr << kProgram << ": " << problem << "\n"
            << kUsage << "Try 'tolvane-check --help' for more information.\n";
  return csUnknown;
}

int Problem(const std::string& problem) {
  std::cerr << kProgram << ": " << problem << "\n";
  return csUnknown;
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
  std::cerr << kProgram << ": cannot write to standard output: " << std::strerror(OutputError)
            << "\n";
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
  std::string iniPath;
  std::string format = "text";
  bool setClock = false;
  TThresholds thresholds;
  std::vector<std::string> operands;
  std::string listen;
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
    const auto seconds = [&](const std::string& name, std::optional<double>& into) {
      std::string text;
      if (!value(name, text)) return false;
      into = Seconds(text);
      if (!into) return Usage("option " + name + " needs seconds (a number, 0 or more)"), false;
      return true;
    };
    if (optionsDone || arg.empty() || arg[0] != '-' || arg == "-") {
      operands.push_back(arg);
    } else if (arg == "--") {
      optionsDone = true;
    } else if (arg == "--help" || arg == "-h") {
      Output(std::string(kUsage) + "\n" + kHelp);
      return Finish(csOK);
    } else if (arg == "--version") {
      Output(std::string(kProgram) + " " + TOLVANE_VERSION + "\n");
      return Finish(csOK);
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
    } else if (is("--warning-root-distance")) {
      if (!seconds("--warning-root-distance", thresholds.RootDistanceWarning)) return csUnknown;
    } else if (is("--critical-root-distance")) {
      if (!seconds("--critical-root-distance", thresholds.RootDistanceCritical)) return csUnknown;
      // The DNS answer's header flags.
    } else if (is("--dns-require-flags") || is("--dns-forbid-flags")) {
      const bool require = is("--dns-require-flags");
      const std::string name = require ? "--dns-require-flags" : "--dns-forbid-flags";
      std::string text;
      if (!value(name, text)) return csUnknown;
      if (!ParseDnsFlags(text, require ? thresholds.DnsRequireFlags : thresholds.DnsForbidFlags))
        return Usage("option " + name + " needs flags among aa, tc, ra, ad (comma-separated)");
    } else if (arg == "--listen" || arg.rfind("--listen=", 0) == 0) {
      if (!value("--listen", listen)) return csUnknown;
      if (listen.empty()) return Usage("option --listen needs [ADDRESS:]PORT");
    } else {
      return Usage("unknown option '" + arg + "'");
    }
  }
  if (!listen.empty()) {
    if (!operands.empty() || setClock)
      return Usage("--listen takes no profile (each scrape names one) and never sets the clock");
    return ServeProbes(listen, iniPath.empty() ? ConfigurationPath(WindowProgram()) : iniPath);
  }
  if (operands.size() != 1)
    return Usage(operands.empty() ? "no profile given" : "one profile only");
  // The INI is only read. A missing one is a configuration problem, never a
  // reason to write the defaults: their servers are the operator's.
  const bool defaultIni = iniPath.empty();
  if (defaultIni) iniPath = ConfigurationPath(WindowProgram());
  switch (PathKind(iniPath)) {
    case TPathKind::None:
      Problem("no such INI: " + iniPath);
      if (defaultIni)
        std::cerr << "(the window writes it at its first start; or give --ini FILE)\n";
      return csUnknown;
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

  THeadlessRun run;
  try {
    run = RunProfileHeadless(iniPath, profile, setClock);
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
  if (run.RunError) std::cerr << ErrorText(*run.RunError);
  return status;
}
