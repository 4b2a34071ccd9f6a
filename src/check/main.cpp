// tolvane-check: the window's checks without a window, for scripts and
// monitoring. The same form walks the same profile of the same INI and writes
// the same report lines; this front end prints them (text), or one JSON
// document (json), or a monitoring plugin's status line (plugin), and exits
// with the monitoring-plugin status: 0 every check answered, 2 a check failed
// or the run was ended by an error, 3 a usage or configuration problem or
// output that could not be written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "CheckRun.h"
#include "Formats.h"
#include "Probe.h"
#include "app/uMain.h"
#include "platform/ConfigPath.h"
#include "platform/SysUtils.h"

namespace {

const char* const kProgram = "tolvane-check";

const char* const kUsage =
    "Usage: tolvane-check [--ini FILE] [--format text|json|plugin] [--set-clock] PROFILE\n"
    "       tolvane-check [--ini FILE] --listen [ADDRESS:]PORT\n";

const char* const kHelp =
    "Checks, as the Tolvane window's Start does, whether the TFTP, NTP and DNS\n"
    "servers of one profile (centrex or connect) of the INI answer, and writes\n"
    "what it found to standard output.\n"
    "\n"
    "  --ini FILE       the INI to read (default: the one the Tolvane window\n"
    "                   beside this program uses); it is never written\n"
    "  --format text    the report's lines, as the window shows them (default)\n"
    "  --format json    one JSON document: each check's kind, server, outcome,\n"
    "                   time taken and content, and the report's lines\n"
    "  --format plugin  a monitoring plugin's status line with performance\n"
    "                   data, then the report's lines\n"
    "  --set-clock      set this machine's clock from the NTP server, as the\n"
    "                   window does (never done without this option)\n"
    "  --listen [ADDRESS:]PORT  serve Prometheus probes (GET /probe?target=PROFILE)\n"
    "                   on ADDRESS (127.0.0.1 unless given); never sets the clock\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Exit status: 0 every check answered; 2 a check failed or an error ended the\n"
    "run; 3 a usage or configuration problem (bad option, unknown profile, no\n"
    "such INI) or an output that could not be written. See tolvane-check(1).\n";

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

// A standard output closed by the caller stays closed for good: its number is
// taken by a descriptor that refuses writes, so that no file or socket opened
// later gets it and receives the report, and every write fails as it should.
void HoldClosedOutput() {
  if (::fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF) return;
  const int fd = ::open("/dev/null", O_RDONLY);
  if (fd >= 0 && fd != STDOUT_FILENO) {
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
}

// Writes out what is buffered and closes standard output (where a file
// system may report a write error last); Status unless that or an earlier
// write failed.
int Finish(int status) {
  errno = 0;
  if (std::fflush(stdout) != 0 && OutputError == 0) OutputError = errno != 0 ? errno : EIO;
  if (std::ferror(stdout) && OutputError == 0) OutputError = EIO;
  if (::close(STDOUT_FILENO) != 0 && OutputError == 0) OutputError = errno;
  if (OutputError == 0) return status;
  std::cerr << kProgram << ": cannot write to standard output: " << std::strerror(OutputError)
            << "\n";
  return csUnknown;
}

// This program's own path, which finds the window's INI beside it.
std::string SelfPath() {
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

// The window's program: "Tolvane" in this program's folder.
std::string WindowProgram() { return ExtractFilePath(SelfPath()) + "Tolvane"; }

}  // namespace

int main(int argc, char** argv) {
  HoldClosedOutput();
  std::string iniPath;
  std::string format = "text";
  bool setClock = false;
  std::vector<std::string> operands;
  std::string listen;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](const std::string& name, std::string& into) {
      if (arg == name) {
        if (i + 1 >= argc) return Usage("option " + name + " needs a value"), false;
        into = argv[++i];
        return true;
      }
      into = arg.substr(name.size() + 1);  // --name=value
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
    } else if (arg == "--ini" || arg.rfind("--ini=", 0) == 0) {
      if (!value("--ini", iniPath)) return csUnknown;
      if (iniPath.empty()) return Usage("option --ini needs a file");
    } else if (arg == "--format" || arg.rfind("--format=", 0) == 0) {
      if (!value("--format", format)) return csUnknown;
      if (format != "text" && format != "json" && format != "plugin")
        return Usage("unknown format '" + format + "' (text, json or plugin)");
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
  std::string profile = operands[0];
  if (SameText(profile, "centrex"))
    profile = "centrex";
  else if (SameText(profile, "connect"))
    profile = "connect";
  else
    return Problem("unknown profile '" + profile + "' (centrex or connect)");

  // The INI is only read. A missing one is a configuration problem, never a
  // reason to write the defaults: their servers are the operator's.
  const bool defaultIni = iniPath.empty();
  if (defaultIni) iniPath = ConfigurationPath(WindowProgram());
  struct stat st {};
  if (::stat(iniPath.c_str(), &st) != 0) {
    Problem("no such INI: " + iniPath);
    if (defaultIni) std::cerr << "(the window writes it at its first start; or give --ini FILE)\n";
    return csUnknown;
  }
  if (!S_ISREG(st.st_mode)) return Problem("not a regular file: " + iniPath);
  if (::access(iniPath.c_str(), R_OK) != 0) return Problem("cannot read the INI: " + iniPath);

  TRunResult run;
  try {
    run = RunProfile(iniPath, profile, setClock);
  } catch (const std::exception& e) {
    return Problem(JoinMessageLines(e.what(), " "));
  }
  if (run.Checks.empty() && !run.RunError)
    return Problem("profile " + profile + " of " + iniPath + " names no server to check");

  const TRunInfo info{TOLVANE_VERSION, iniPath, profile, ServiceHostName};
  if (format == "json")
    Output(JsonOutput(run, info));
  else if (format == "plugin")
    Output(PluginOutput(run));
  else
    Output(TextOutput(run));
  const int status = Finish(RunStatus(run));
  // As the window's error box shows it, one line of the message a line.
  if (run.RunError) std::cerr << ErrorText(*run.RunError);
  return status;
}
