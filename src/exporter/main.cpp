// tolvane_exporter: the probe endpoint for Prometheus, in the pattern of a
// multi-target exporter (Probe.h). Its options are those of Prometheus's own
// exporters where they have one: --web.listen-address, --web.config.file.
// Exit status 0 after SIGINT or SIGTERM; 3 when it cannot start (a bad
// option, no such INI, a web config that cannot be used, an address it
// cannot listen on).
#include <iostream>
#include <string>
#include <vector>

#include "Probe.h"
#include "platform/ConfigPath.h"
#include "platform/SysUtils.h"

namespace {

const char* const kProgram = "tolvane_exporter";

const char* const kUsage =
    "Usage: tolvane_exporter [--ini FILE] [--web.config.file FILE] [--dns-tcp-fallback]\n"
    "                        [ADDRESS:]PORT\n"
    "       tolvane_exporter [--ini FILE] [--web.config.file FILE] [--dns-tcp-fallback]\n"
    "                        --web.listen-address [ADDRESS:]PORT\n";

const char* const kHelp =
    "Serves Prometheus probes of the Tolvane profiles (centrex, connect) of one\n"
    "INI: GET /probe?target=PROFILE runs the profile's checks and answers with\n"
    "what they found; GET /metrics has the endpoint's own figures. It never\n"
    "sets the clock.\n"
    "\n"
    "  [ADDRESS:]PORT, --web.listen-address [ADDRESS:]PORT, --listen [ADDRESS:]PORT\n"
    "                   where to listen (ADDRESS: 127.0.0.1 unless given;\n"
    "                   an IPv6 one in brackets, [::1]:9115; 0.0.0.0 or [::]\n"
    "                   for every address)\n"
    "  --ini FILE       the INI whose profiles are probed (default: the one the\n"
    "                   Tolvane window beside this program uses); read afresh\n"
    "                   at every scrape, never written\n"
    "  --web.config.file FILE\n"
    "                   TLS and basic authentication, in the web configuration\n"
    "                   format of Prometheus's exporters\n"
    "  --dns-tcp-fallback\n"
    "                   a DNS answer with TC (truncated) set is asked again\n"
    "                   over TCP, of the same server, for every probe\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Exit status: 0 once ended by SIGINT or SIGTERM; 3 when it cannot start.\n"
    "See tolvane_exporter(1).\n";

// Returns the status it has announced, so a branch of main can end with "return Usage(...)". The
// value lambda drops that result through the comma operator and yields false, and its callers then
// return 3 themselves.
int Usage(const std::string& problem) {
  std::cerr << kProgram << ": " << problem << "\n"
            << kUsage << "Try 'tolvane_exporter --help' for more information.\n";
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  // The program's own name is left out, so args[0] is the first real argument.
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string iniPath;
  std::string webConfig;
  std::string listen;
  bool dnsTcpFallback = false;
  bool optionsDone = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Option NAME's value: the next argument, or what follows "=".
    const auto value = [&](const std::string& name, std::string& into) {
      // Handles both spellings, and relies on is() having matched the same name first. "--ini
      // a.ini" takes the next argument; for "--ini=a.ini" the name has 5 characters, so substr(6)
      // leaves "a.ini".
      if (arg == name) {
        if (i + 1 >= args.size()) return Usage("option " + name + " needs a value"), false;
        // Advances the loop's own index so that the value is not parsed again as an argument.
        // Whatever comes next is taken, even with a leading dash: "--ini --version" names a file
        // "--version".
        into = args[++i];
      } else {
        into = arg.substr(name.size() + 1);
      }
      // Reached by both spellings: "--ini=" and "--ini" followed by an empty argument end here.
      if (into.empty()) return Usage("option " + name + " needs a value"), false;
      return true;
    };
    const auto is = [&](const std::string& name) {
      // The "=" belongs to the prefix, so "--listening" is not taken for "--listen".
      return arg == name || arg.rfind(name + "=", 0) == 0;
    };
    std::string address;
    // An empty argument counts as an address, to be refused below with its own message. After "--"
    // a leading dash no longer makes an option, and a second "--" is itself an address.
    if (optionsDone || arg.empty() || arg[0] != '-') {
      address = arg;
    } else if (arg == "--") {
      optionsDone = true;
      continue;
    } else if (arg == "--help" || arg == "-h") {
      // Acts as soon as it is met: a bad option before it still ends with 3, one after it is never
      // looked at.
      std::cout << kUsage << "\n" << kHelp;
      return 0;
    } else if (arg == "--version") {
      std::cout << kProgram << " " << TOLVANE_VERSION << "\n";
      return 0;
    } else if (arg == "--dns-tcp-fallback") {
      dnsTcpFallback = true;
      continue;
    } else if (is("--ini")) {
      // Given twice, the last value wins, unlike the listen address.
      if (!value("--ini", iniPath)) return 3;
      continue;
    } else if (is("--web.config.file")) {
      if (!value("--web.config.file", webConfig)) return 3;
      continue;
    } else if (is("--web.listen-address") || is("--listen")) {
      // The name must be the spelling that matched, since value() compares against it and cuts by
      // its length.
      if (!value(is("--listen") ? "--listen" : "--web.listen-address", address)) return 3;
    } else {
      return Usage("unknown option '" + arg + "'");
    }
    // Only an address gets this far, bare or from an option; the other branches have continued or
    // returned.
    if (address.empty()) return Usage("an empty listen address");
    if (!listen.empty()) return Usage("one listen address only");
    listen = address;
  }
  if (listen.empty()) return Usage("no listen address given");
  // Starts from the program's own folder, not the working directory.
  if (iniPath.empty()) iniPath = ConfigurationPath(ExtractFilePath(ModuleFileName()) + "Tolvane");
  // An empty webConfig means the option was not given.
  return ServeProbes(listen, iniPath, webConfig, dnsTcpFallback);
}
