#include "support/servers/TestServers.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "support/servers/UdpPeer.h"

namespace fs = std::filesystem;

namespace {

// Readable by anyone: in.tftpd reads the files it serves as whatever user it
// runs as.
void MakeReadable(const fs::path& path, bool folder) {
  fs::permissions(path, folder
                            ? fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec
                            : fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
}

// True for an IPv6 address text (the servers are told one or the other).
bool IsIPv6(const std::string& address) { return address.find(':') != std::string::npos; }

// A configuration text with its @NAME@ fields filled in.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& fields) {
  for (const auto& [name, value] : fields)
    for (std::size_t at; (at = text.find(name)) != std::string::npos;)
      text.replace(at, name.size(), value);
  return text;
}

}  // namespace

// ---------------------------------------------------------------- common

std::string ZoneFile(const std::string& origin, const std::string& ns, const std::string& nsAddress,
                     std::uint32_t serial, const std::vector<std::string>& records) {
  std::string zone = "$TTL 3600\n@ IN SOA " + ns + "." + origin + ". hostmaster." + origin + ". " +
                     std::to_string(serial) + " 7200 900 1209600 300\n@ IN NS " + ns + "." +
                     origin + ".\n";
  for (const std::string& record : records) zone += record + "\n";
  return zone + ns + " IN A " + nsAddress + "\n";
}

TestServer::TestServer(const ServerSite& site, const std::string& name)
    : FName(name),
      FAddress(site.Address),
      FPort(site.Port != 0 ? site.Port : FreeUdpPort(site.Address)),
      FCpu(site.Cpu),
      FDir(MakeTempDir("tolvane-" + name)),
      FLog(site.Log.empty() ? FDir + "/server.log" : site.Log) {
  // The folder is the server's whole world: it reads and writes only there.
  fs::permissions(FDir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

TestServer::~TestServer() {
  FProcess.reset();
  RemoveTree(FDir);
}

void TestServer::Start(std::vector<std::string> argv, const std::function<bool()>& ready) {
  const std::string program = FindProgram(argv.at(0));
  if (program.empty())
    throw std::runtime_error(argv[0] +
                             " is missing: bash scripts/setup test unpacks the test servers into "
                             "build-servers/");
  argv[0] = program;
  if (FCpu >= 0) argv.insert(argv.begin(), {"taskset", "-c", std::to_string(FCpu)});
  FProcess = std::make_unique<ChildProcess>(argv, FLog);
  const bool up =
      WaitUntil([&] { return !FProcess->Running() || ready(); }, std::chrono::seconds(60)) &&
      FProcess->Running();
  if (!up)
    throw std::runtime_error(FName + " did not answer on " + FAddress + ":" +
                             std::to_string(FPort) + "; its log (" + FLog + "):\n" +
                             ReadFile(FLog));
}

// ---------------------------------------------------------------- named

std::string NamedProcess::Config(const std::string& dir, const std::string& address, int port,
                                 const std::vector<NamedZone>& zones, bool minimalResponses) {
  std::string conf =
      Fill(R"(options {
  directory "@DIR@";
  pid-file "@DIR@/named.pid";
  session-keyfile "@DIR@/session.key";
  managed-keys-directory "@DIR@";
  @LISTEN@
  recursion no;
  dnssec-validation no;
  notify no;
  minimal-any no;
  minimal-responses @MINIMAL@;
  // A zone may hold names that no host could have, as a hostile server's
  // answer would (a line break inside an NS name): serve them as written.
  check-names primary ignore;
};
controls { };
)",
           {{"@DIR@", dir},
            {"@LISTEN@", IsIPv6(address)
                             ? "listen-on { none; };\n  listen-on-v6 port @PORT@ { @ADDRESS@; };"
                             : "listen-on port @PORT@ { @ADDRESS@; };\n  listen-on-v6 { none; };"},
            {"@PORT@", std::to_string(port)},
            {"@ADDRESS@", address},
            {"@MINIMAL@", minimalResponses ? "yes" : "no"}});
  for (std::size_t i = 0; i < zones.size(); ++i)
    conf += Fill(R"(zone "@ZONE@" { type primary; file "@DIR@/zone@N@.db";@REFUSE@ };
)",
                 {{"@ZONE@", zones[i].Name},
                  {"@DIR@", dir},
                  {"@N@", std::to_string(i)},
                  {"@REFUSE@", zones[i].RefuseQueries ? " allow-query { none; };" : ""}});
  return conf;
}

NamedProcess::NamedProcess(const ServerSite& site, const std::vector<NamedZone>& zones,
                           bool minimalResponses)
    : TestServer(site, "named") {
  if (zones.empty()) throw std::runtime_error("named needs a zone");
  if (FAddress != "127.0.0.1" && FAddress != "::1") MakeBindable(FAddress);
  for (std::size_t i = 0; i < zones.size(); ++i)
    WriteFile(FDir + "/zone" + std::to_string(i) + ".db", zones[i].Text);
  WriteFile(FDir + "/named.conf", Config(FDir, FAddress, FPort, zones, minimalResponses));
  const std::string query = RawDnsQuery(0x1234, zones.front().Name, 6);  // SOA
  // -g: foreground, log to stderr; -4 or -6: the family of its address
  // only; -n 1: one worker.
  Start({"named", "-g", IsIPv6(FAddress) ? "-6" : "-4", "-n", "1", "-c", FDir + "/named.conf"},
        [&] {
          const std::string reply = AskOnce(FAddress, FPort, query, 200);
          return reply.size() > 12 && reply[0] == 0x12 && reply[1] == 0x34 &&
                 (reply[3] & 0x0F) == 0 && reply[7] != 0;
        });
}

// ---------------------------------------------------------------- chronyd

std::string ChronydProcess::Config(const std::string& dir, const std::string& address, int port) {
  return Fill(R"(local stratum 8
allow 127.0.0.0/8
allow ::1
allow fd00::/8
port @PORT@
bindaddress @ADDRESS@
cmdport 0
bindcmdaddress /
pidfile @DIR@/chronyd.pid
driftfile @DIR@/chrony.drift
)",
              {{"@DIR@", dir}, {"@PORT@", std::to_string(port)}, {"@ADDRESS@", address}});
}

ChronydProcess::ChronydProcess(const ServerSite& site) : TestServer(site, "chronyd") {
  WriteFile(FDir + "/chrony.conf", Config(FDir, FAddress, FPort));
  const std::string chronyd = FindProgram("chronyd");
  if (chronyd.empty())
    throw std::runtime_error(
        "chronyd is missing: bash scripts/setup test unpacks it into build-servers/");
  const std::string request = RawNtpRequest();
  // -x: never touch the clock; -d: foreground, log to stderr; -u root: there
  // is no _chrony user here, and staying on our user keeps it dying with us
  // (it drops no user when the user is root already). capsh takes the right
  // to set the clock away before chronyd starts, so not even a mistake in
  // the line above could reach the clock.
  // -6 for an IPv6 address: else chronyd would also listen on the port of
  // every IPv4 address, bindaddress naming one family only.
  std::vector<std::string> argv = {"capsh",
                                   "--drop=cap_sys_time",
                                   "--",
                                   "-c",
                                   "exec \"$0\" \"$@\"",
                                   chronyd,
                                   "-x",
                                   "-d",
                                   "-u",
                                   ServerUserName(),
                                   "-f",
                                   FDir + "/chrony.conf"};
  if (IsIPv6(FAddress)) argv.push_back("-6");
  Start(argv, [&] {
    const std::string reply = AskOnce(FAddress, FPort, request, 200);
    return reply.size() >= 48 && (reply[0] & 0x07) == 4 && (reply[0] & 0xC0) != 0xC0 &&
           reply[1] != 0;
  });
}

// ---------------------------------------------------------------- in.tftpd

TftpdProcess::TftpdProcess(const ServerSite& site, const std::map<std::string, std::string>& files,
                           const std::vector<std::string>& extraArgs)
    : TestServer(site, "tftpd") {
  const fs::path root = Root();
  fs::create_directory(root);
  MakeReadable(root, true);
  for (const auto& [name, content] : files) {
    const fs::path path = root / name;
    for (fs::path dir = path.parent_path(); dir != root; dir = dir.parent_path()) {
      fs::create_directories(dir);
      MakeReadable(dir, true);
    }
    WriteFile(path.string(), content);
    MakeReadable(path, false);
  }
  // -L: stay in the foreground; -4 or -6: the family of its address only
  // (an IPv6 one in brackets before the port); -u: stay on our user (by
  // default it switches to nobody); -s: serve the folder as its root.
  const bool v6 = IsIPv6(FAddress);
  std::vector<std::string> argv = {
      "in.tftpd",
      "-L",
      v6 ? "-6" : "-4",
      "-a",
      (v6 ? "[" + FAddress + "]" : FAddress) + ":" + std::to_string(FPort),
      "-u",
      ServerUserName()};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  argv.insert(argv.end(), {"-s", root.string()});
  const std::string probe("\0\1probe: no such file\0octet\0", 29);
  Start(argv, [&] {
    const std::string reply = AskOnce(FAddress, FPort, probe, 200);
    return reply.size() >= 4 && reply[0] == 0 && reply[1] == 5;  // ERROR
  });
}

// ---------------------------------------------------------------- probes

std::string RawDnsQuery(std::uint16_t id, const std::string& name, std::uint16_t qtype) {
  std::string q;
  q += static_cast<char>(id >> 8);
  q += static_cast<char>(id & 0xFF);
  q += std::string("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  std::istringstream labels(name);
  for (std::string label; std::getline(labels, label, '.');)
    if (!label.empty()) q += static_cast<char>(label.size()) + label;
  q += '\0';
  q += static_cast<char>(qtype >> 8);
  q += static_cast<char>(qtype & 0xFF);
  q += std::string("\x00\x01", 2);
  return q;
}

std::string RawNtpRequest() {
  std::string request(48, '\0');
  request[0] = 0x23;  // LI 0, version 4, mode 3 (client)
  return request;
}
