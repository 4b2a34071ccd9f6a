// tolvane_exporter's start-up: the listening address, the INI checked once,
// the web config read, and the signals that end the serving.
#include "Probe.h"

#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>
#include <thread>

#include "WebConfig.h"

namespace {

// Sixteen runs' stacks fit in the C library's cache of 40 MiB.
constexpr std::size_t kRunStackBytes = 2 << 20;

// True for an IPv6 address as written in brackets, a zone after it too
// (fe80::1%eth0); a name or an IPv4 address is not one.
bool IsIPv6Literal(const std::string& text) {
  addrinfo hints{};
  hints.ai_family = AF_INET6;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0) return false;
  ::freeaddrinfo(found);
  return true;
}

// PORT, :PORT, ADDRESS:PORT or [IPv6]:PORT; the address is loopback unless
// one is given. The brackets hold an IPv6 address and nothing else: a name
// in them would otherwise be looked up, an IPv4 address listened on.
bool ParseListen(const std::string& text, std::string& host, int& port) {
  host = "127.0.0.1";
  std::string portText = text;
  const std::size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    std::string address = text.substr(0, colon);
    portText = text.substr(colon + 1);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
      address = address.substr(1, address.size() - 2);
      if (!IsIPv6Literal(address)) return false;
    } else if (address.find_first_of(":[]") != std::string::npos)
      return false;
    if (!address.empty()) host = address;
  }
  if (portText.empty() || portText.size() > 5) return false;
  const auto [end, error] =
      std::from_chars(portText.data(), portText.data() + portText.size(), port);
  return error == std::errc() && end == portText.data() + portText.size() && port >= 0 &&
         port <= 65535;
}

}  // namespace

int ServeProbes(const std::string& listen, const std::string& iniPath,
                const std::string& webConfigPath, bool dnsTcpFallback) {
  const char* const program = "tolvane_exporter";
  std::string host;
  int port = 0;
  if (!ParseListen(listen, host, port)) {
    std::cerr << program
              << ": the listen address is [ADDRESS:]PORT, an IPv6 ADDRESS in brackets, not '"
              << listen << "'\n";
    return 3;
  }
  // The INI is read afresh at every scrape; one that is not there at the
  // start is a mistake worth saying at once.
  struct stat st {};
  if (::stat(iniPath.c_str(), &st) != 0) {
    std::cerr << program << ": no such INI: " << iniPath << "\n";
    return 3;
  }
  if (!S_ISREG(st.st_mode) || ::access(iniPath.c_str(), R_OK) != 0) {
    std::cerr << program << ": not a readable regular file: " << iniPath << "\n";
    return 3;
  }

  // Every scrape's run gets a thread of its own. With the default 8 MiB
  // stack, sixteen runs at once overflow the C library's cache of freed
  // stacks, so each new thread maps a fresh stack and each ended one unmaps
  // it, and every unmapping stops every thread of the program (measured: a
  // third of the scrapes a second at 20 at once). A run needs far less.
  pthread_attr_t threads;
  if (pthread_attr_init(&threads) == 0) {
    pthread_attr_setstacksize(&threads, kRunStackBytes);
    pthread_setattr_default_np(&threads);
    pthread_attr_destroy(&threads);
  }

  // SIGINT and SIGTERM end the serving, taken by one thread of our own
  // (every other thread inherits them blocked), never in a signal handler.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // The web config is strict: a key it does not know, or a certificate
  // that does not load, ends the start here rather than serving without.
  std::shared_ptr<TWebConfigFile> web;
  std::unique_ptr<TProbeServer> made;
  try {
    if (!webConfigPath.empty()) web = std::make_shared<TWebConfigFile>(webConfigPath);
    made = std::make_unique<TProbeServer>(iniPath, TProbeLimits{}, web, dnsTcpFallback);
  } catch (const EWebConfig& e) {
    std::cerr << program << ": web config: " << e.what() << "\n";
    return 3;
  }
  TProbeServer& server = *made;
  if (!server.Bind(host, port)) {
    std::cerr << program << ": cannot listen on " << listen << ": " << server.BindError() << "\n";
    return 3;
  }
  const bool tls = web && web->Current() && web->Current()->Tls;
  std::cerr << program << ": serving probes of " << iniPath << " on "
            << (tls ? "https://" : "http://")
            << (host.find(':') != std::string::npos ? "[" + host + "]" : host) << ":"
            << server.Port() << "/probe?target=PROFILE\n"
            << std::flush;
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
  });
  const bool served = server.Serve();
  // Wakes the waiter when the server ended for another reason.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  if (!served) std::cerr << program << ": the HTTP library did not start (its reason above)\n";
  const int status = served ? 0 : 3;
  // A run that outlived its scrape still uses the program's statics; it is
  // not waited for, and nothing of the program is torn down under it.
  if (server.RunsInFlight() > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
