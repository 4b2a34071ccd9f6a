// tolvane_exporter scraped by real Prometheus, as an operator sets it up:
// the multi-target relabelling (the target becomes the probe's parameter,
// the endpoint the address), a short interval and a scrape timeout shorter
// than the silent profile's run. Prometheus's own API must then say
// probe_success 1 for the profile whose real servers answer and 0 for the
// one whose server is silent; promtool must accept what the endpoint
// writes. Then over TLS with a client certificate and a password, as the
// exporters' web config file sets it up, with the test's own CA made here
// by openssl; and what the endpoint refuses. The program runs whole,
// without CAP_SYS_TIME; everything listens in the test's own network
// namespace.

#include <crypt.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <regex>
#include <sstream>

#include "ProbeSites.h"
#include "support/servers/ChildProcess.h"

namespace {

const int kEndpointPort = 9115;
const int kPrometheusPort = 9090;

// One job of Prometheus's configuration: the profiles (Targets) of the
// endpoint at Host:Port, with What (its scheme, TLS and password) added.
std::string Job(const std::string& name, int port, const std::string& what = "",
                const std::string& targets = "centrex, connect",
                const std::string& host = "127.0.0.1") {
  return "  - job_name: " + name +
         "\n"
         "    metrics_path: /probe\n" +
         what +
         "    static_configs:\n"
         "      - targets: [" +
         targets +
         "]\n"
         "    relabel_configs:\n"
         "      - source_labels: [__address__]\n"
         "        target_label: __param_target\n"
         "      - source_labels: [__param_target]\n"
         "        target_label: instance\n"
         "      - target_label: __address__\n"
         "        replacement: " +
         (host.find(':') != std::string::npos ? "'[" + host + "]" : host) + ":" +
         std::to_string(port) + (host.find(':') != std::string::npos ? "'" : "") + "\n";
}

std::string PrometheusConfig(const std::string& jobs) {
  return "global:\n"
         "  scrape_interval: 2s\n"
         "  scrape_timeout: 2s\n"
         "scrape_configs:\n" +
         jobs;
}

// The endpoint, the program whole, started as an operator would.
ChildProcess Exporter(const std::string& args, const std::string& log) {
  return ChildProcess({"capsh", "--drop=cap_sys_time", "--", "-c",
                       "exec " + Quote(TOLVANE_EXPORTER_PROGRAM) + " " + args},
                      log);
}

// Runs a shell command; its exit status and what it wrote (both streams).
std::pair<int, std::string> Shell(const std::string& dir, const std::string& command) {
  const std::string full = "(" + command + ") >" + Quote(dir + "/shell.out") + " 2>&1";
  const int status = std::system(full.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir + "/shell.out")};
}

// The value of Query's sample for Instance of Job in Prometheus's answer.
std::string Sample(const std::string& body, const std::string& job, const std::string& instance) {
  std::smatch m;
  const std::regex sample("\"instance\":\"" + instance + "\",\"job\":\"" + job +
                          "\"\\},\"value\":\\[[0-9.]+,\"([0-9]+)\"\\]");
  return std::regex_search(body, m, sample) ? m[1].str() : std::string();
}

// promtool check metrics on Text: its exit status and what it said.
std::pair<int, std::string> Promtool(const std::string& dir, const std::string& text) {
  WriteFile(dir + "/scraped.txt", text);
  const std::string command = Quote(FindProgram("promtool")) + " check metrics <" +
                              Quote(dir + "/scraped.txt") + " >" + Quote(dir + "/promtool.out") +
                              " 2>&1";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir + "/promtool.out")};
}

TEST(Prometheus, ScrapesProbeSuccessOfBothProfiles) {
  ASSERT_NE(FindProgram("prometheus"), "") << "scripts/setup test unpacks Prometheus";
  AnsweringSite site(51);
  const std::string dir = MakeTempDir("tolvane-prometheus");
  WriteFile(dir + "/site.ini", site.Ini());
  WriteFile(dir + "/prometheus.yml", PrometheusConfig(Job("tolvane", kEndpointPort)));

  ChildProcess endpoint =
      Exporter("--ini " + Quote(dir + "/site.ini") +
                   " --web.listen-address=127.0.0.1:" + std::to_string(kEndpointPort),
               dir + "/endpoint.log");
  ASSERT_TRUE(WaitUntil([&] { return Get(kEndpointPort, "/metrics").Status == 200; }))
      << ReadFile(dir + "/endpoint.log");

  for (const char* path : {"/probe?target=centrex", "/metrics"}) {
    const Answer answer = Get(kEndpointPort, path);
    const auto [status, said] = Promtool(dir, answer.Body);
    EXPECT_EQ(status, 0) << path << ": " << said << answer.Body;
    EXPECT_EQ(said, "") << path;
  }
  // The process's own figures, as exporters show them, and the version.
  const std::string own = Get(kEndpointPort, "/metrics").Body;
  for (const char* family :
       {"\nprocess_cpu_seconds_total ", "\nprocess_resident_memory_bytes ",
        "\nprocess_virtual_memory_bytes ", "\nprocess_open_fds ", "\nprocess_max_fds ",
        "\nprocess_start_time_seconds ", "\ntolvane_build_info{version=\""})
    EXPECT_NE(own.find(family), std::string::npos) << family << own;

  ChildProcess prometheus({"prometheus", "--config.file=" + dir + "/prometheus.yml",
                           "--storage.tsdb.path=" + dir + "/data",
                           "--web.listen-address=127.0.0.1:" + std::to_string(kPrometheusPort)},
                          dir + "/prometheus.log");
  const auto value = [](const std::string& body, const std::string& instance) {
    return Sample(body, "tolvane", instance);
  };
  std::string body;
  const bool both = WaitUntil(
      [&] {
        body = Get(kPrometheusPort, "/api/v1/query?query=probe_success").Body;
        return value(body, "centrex") == "1" && value(body, "connect") == "0";
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(both) << body << "\n" << ReadFile(dir + "/prometheus.log");
  // Prometheus's own verdict on each scrape: both answered in time.
  const std::string up = Get(kPrometheusPort, "/api/v1/query?query=up").Body;
  EXPECT_EQ(value(up, "centrex"), "1") << up;
  EXPECT_EQ(value(up, "connect"), "1") << up;
  // The silent profile's answers were given at the timeout Prometheus sent.
  EXPECT_TRUE(std::regex_search(Get(kEndpointPort, "/metrics").Body,
                                std::regex("\ntolvane_probe_scrapes_total\\{outcome=\"timeout\"\\} "
                                           "[1-9][0-9]*\n")));

  prometheus.Stop();
  endpoint.Stop();
  RemoveTree(dir);
}

// An answer's samples: each series (name and labels) with its value.
std::map<std::string, std::string> Samples(const std::string& body) {
  std::map<std::string, std::string> samples;
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t blank = line.rfind(' ');
    if (line.empty() || line[0] == '#' || blank == std::string::npos) continue;
    samples[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return samples;
}

// Listening on [::1], the endpoint is scraped over IPv6, by Prometheus too,
// and not over IPv4. A profile of IPv6 servers, as literals, gives the
// series of the same servers over IPv4, their server and family labels
// aside, and the same success.
TEST(Exporter, ListensOnIPv6AndProbesIPv6ServersAsIPv4Ones) {
  ASSERT_NE(FindProgram("prometheus"), "") << "scripts/setup test unpacks Prometheus";
  AnsweringSite four(61);
  AnsweringSite six("::1", "fd00:7e57::1", "fd00:7e57::2", "::1");
  const std::string dir = MakeTempDir("tolvane-exporter-ipv6");
  WriteFile(dir + "/site.ini", four.Profile("four") + six.Profile("six"));
  const int port = kEndpointPort + 4;
  ChildProcess endpoint = Exporter(
      "--ini " + Quote(dir + "/site.ini") + " --web.listen-address=[::1]:" + std::to_string(port),
      dir + "/endpoint.log");
  ASSERT_TRUE(WaitUntil([&] { return Get(port, "/metrics", {}, "::1").Status == 200; }))
      << ReadFile(dir + "/endpoint.log");
  EXPECT_EQ(Get(port, "/metrics").Status, 0) << "an answer over IPv4";

  const Answer overFour = Get(port, "/probe?target=four", {}, "::1");
  const Answer overSix = Get(port, "/probe?target=six", {}, "::1");
  ASSERT_EQ(overSix.Status, 200);
  const auto sixSamples = Samples(overSix.Body);
  // IPv4's series with the IPv6 profile's server texts and family.
  std::map<std::string, std::string> mapped;
  for (const auto& [fourSeries, value] : Samples(overFour.Body)) {
    std::string series = fourSeries;
    for (const auto& [from, to] :
         std::vector<std::pair<std::string, std::string>>{{"\"127.0.0.61\"", "\"::1\""},
                                                          {"\"127.0.0.62\"", "\"fd00:7e57::1\""},
                                                          {"\"127.0.0.63\"", "\"fd00:7e57::2\""},
                                                          {"\"ipv4\"", "\"ipv6\""}})
      for (std::size_t at; (at = series.find(from)) != std::string::npos;)
        series.replace(at, from.size(), to);
    mapped[series] = value;
  }
  std::string sixSeries, mappedSeries;
  for (const auto& [series, value] : sixSamples) sixSeries += series + "\n";
  for (const auto& [series, value] : mapped) mappedSeries += series + "\n";
  EXPECT_EQ(sixSeries, mappedSeries);
  int checks = 0;
  for (const auto& [series, value] : sixSamples) {
    if (series.find("_success") == std::string::npos) continue;
    EXPECT_EQ(value, "1") << series << "\n" << overSix.Body;
    EXPECT_EQ(mapped[series], value) << series << "\n" << overFour.Body;
    if (series.rfind("tolvane_check_success{", 0) == 0) {
      ++checks;
      EXPECT_NE(series.find("family=\"ipv6\""), std::string::npos) << series;
    }
  }
  EXPECT_EQ(checks, 3) << overSix.Body;

  WriteFile(dir + "/prometheus.yml",
            PrometheusConfig(Job("tolvane-ipv6", port, "", "four, six", "::1")));
  ChildProcess prometheus({"prometheus", "--config.file=" + dir + "/prometheus.yml",
                           "--storage.tsdb.path=" + dir + "/data",
                           "--web.listen-address=127.0.0.1:" + std::to_string(kPrometheusPort)},
                          dir + "/prometheus.log");
  std::string body;
  EXPECT_TRUE(WaitUntil(
      [&] {
        body = Get(kPrometheusPort, "/api/v1/query?query=probe_success").Body;
        return Sample(body, "tolvane-ipv6", "four") == "1" &&
               Sample(body, "tolvane-ipv6", "six") == "1";
      },
      std::chrono::seconds(30)))
      << body << "\n"
      << ReadFile(dir + "/prometheus.log");

  prometheus.Stop();
  endpoint.Stop();
  RemoveTree(dir);
}

// What ends the start, each with status 3 and a message that says why:
// a port another program listens on (never shared, as the exporters refuse
// it too), a web config that cannot be used; and tolvane-check --listen
// says where the endpoint went.
TEST(Exporter, RefusesToStartWithoutWhatItNeeds) {
  const std::string dir = MakeTempDir("tolvane-exporter");
  WriteFile(dir + "/site.ini", "[centrex]\r\n");
  WriteFile(dir + "/unknown.yml", "basic_auth_users: {}\ntls_server_confg: {}\n");
  // Something listens on the port already.
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;  // the last test's endpoint may have left connections
  ::setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(kEndpointPort);
  ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(taken, 4), 0);
  const std::string exporter =
      "timeout 10 " + Quote(TOLVANE_EXPORTER_PROGRAM) + " --ini " + Quote(dir + "/site.ini") + " ";
  const struct {
    const char* Name;
    std::string Command;
    std::string Said;
  } cases[] = {
      {"a taken port", exporter + "127.0.0.1:" + std::to_string(kEndpointPort),
       "tolvane_exporter: cannot listen on 127.0.0.1:9115: Address already in use\n"},
      {"an unknown key in the web config",
       exporter + "--web.config.file " + Quote(dir + "/unknown.yml") + " 127.0.0.1:9116",
       "tolvane_exporter: web config: " + dir +
           "/unknown.yml: unknown key 'tls_server_confg' in the file\n"},
      {"no web config file", exporter + "--web.config.file " + Quote(dir + "/none.yml") + " 9116",
       "tolvane_exporter: web config: " + dir +
           "/none.yml: cannot be read: No such file or directory\n"},
      {"no listen address", exporter, "tolvane_exporter: no listen address given\n"},
      // An IPv6 address needs its brackets, and they hold nothing else.
      {"IPv6 without brackets", exporter + "::1:9116",
       "tolvane_exporter: the listen address is [ADDRESS:]PORT, an IPv6 ADDRESS in brackets, "
       "not '::1:9116'\n"},
      {"a name in brackets", exporter + "--web.listen-address [localhost]:9116",
       "tolvane_exporter: the listen address is [ADDRESS:]PORT, an IPv6 ADDRESS in brackets, "
       "not '[localhost]:9116'\n"},
      {"IPv4 in brackets", exporter + "[127.0.0.1]:9116",
       "tolvane_exporter: the listen address is [ADDRESS:]PORT, an IPv6 ADDRESS in brackets, "
       "not '[127.0.0.1]:9116'\n"},
      {"no closing bracket", exporter + "[::1:9116",
       "tolvane_exporter: the listen address is [ADDRESS:]PORT, an IPv6 ADDRESS in brackets, "
       "not '[::1:9116'\n"},
      {"tolvane-check --listen",
       "timeout 10 " + Quote(TOLVANE_CHECK_PROGRAM) + " --ini " + Quote(dir + "/site.ini") +
           " --listen 9116 2>/dev/null",
       // Its status line first, as every usage problem of the plugin's.
       "TOLVANE UNKNOWN - the probe endpoint is now its own program: tolvane_exporter\n"},
  };
  for (const auto& c : cases) {
    const auto [status, said] = Shell(dir, c.Command);
    EXPECT_EQ(status, 3) << c.Name << ": " << said;
    EXPECT_EQ(said.substr(0, c.Said.size()), c.Said) << c.Name;
  }
  ::close(taken);
  RemoveTree(dir);
}

// A DNS answer too large for a datagram (named on ::1 sets TC over UDP):
// truncated unless the exporter is started with --dns-tcp-fallback, which
// asks it again over TCP; the metrics keep their names and labels.
TEST(Exporter, DnsTcpFallbackGivesATruncatedAnswerWhole) {
  std::vector<std::string> many;
  for (int i = 0; i < 16; ++i)
    many.push_back("@ IN TXT \"record " + std::to_string(100 + i) +
                   " of a set too large for one datagram\"");
  NamedProcess named(ServerSite{"::1", 53, -1, ""},
                     {{ServiceHostName, ZoneFile(ServiceHostName, "ns1", "192.0.2.53", 7, many)}},
                     false);
  const std::string dir = MakeTempDir("tolvane-exporter-tcp");
  WriteFile(dir + "/site.ini", "[centrex]\r\ndns=::1\r\n");
  const struct {
    const char* Name;
    const char* Flag;
    int Port;
    std::string Sample;
  } cases[] = {
      {"without", "", kEndpointPort + 5,
       "tolvane_dns_records{check=\"dns\",server=\"::1\",family=\"ipv6\",verdict=\"truncated\"}"},
      {"with", " --dns-tcp-fallback", kEndpointPort + 6,
       "tolvane_dns_records{check=\"dns\",server=\"::1\",family=\"ipv6\",verdict=\"full\"} 18\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ChildProcess endpoint = Exporter(
        "--ini " + Quote(dir + "/site.ini") + c.Flag + " 127.0.0.1:" + std::to_string(c.Port),
        dir + "/endpoint.log");
    ASSERT_TRUE(WaitUntil([&] { return Get(c.Port, "/metrics").Status == 200; }))
        << ReadFile(dir + "/endpoint.log");
    const Answer probe = Get(c.Port, "/probe?target=centrex");
    EXPECT_EQ(probe.Status, 200);
    EXPECT_NE(probe.Body.find("\nprobe_success 1\n"), std::string::npos) << probe.Body;
    EXPECT_NE(probe.Body.find(c.Sample), std::string::npos) << probe.Body;
  }
  RemoveTree(dir);
}

// Under a limit of 1024 descriptors, 1,072 connections that send nothing:
// from one address they take no more than that address's share, and
// scrapes from elsewhere are answered at once; from many, they fill the
// endpoint's connections, yet a run in progress keeps the descriptors it
// needs and succeeds, and once their time to send a request is over, scrapes
// are answered again.
TEST(Exporter, IdleConnectionsUnderTheDescriptorLimit) {
  AnsweringSite site(81);
  const std::string dir = MakeTempDir("tolvane-exporter-flood");
  WriteFile(dir + "/site.ini", site.Ini());
  const int port = kEndpointPort + 3;
  ChildProcess endpoint({"capsh", "--drop=cap_sys_time", "--", "-c",
                         "ulimit -n 1024 && exec " + Quote(TOLVANE_EXPORTER_PROGRAM) + " --ini " +
                             Quote(dir + "/site.ini") + " 127.0.0.1:" + std::to_string(port)},
                        dir + "/endpoint.log");
  ASSERT_TRUE(WaitUntil([&] { return Get(port, "/metrics").Status == 200; }));
  const auto probe = [&] { return Get(port, "/probe?target=centrex"); };
  const auto succeeded = [](const Answer& answer) {
    return answer.Status == 200 && answer.Body.find("\nprobe_success 1\n") != std::string::npos;
  };
  const auto flood = [&](int addresses) {
    std::vector<int> idle;
    for (int i = 0; i < 1072; ++i)
      idle.push_back(ConnectTo(port, ("127.0.1." + std::to_string(1 + i % addresses)).c_str()));
    return idle;
  };
  const auto closeAll = [](std::vector<int>& fds) {
    for (const int fd : fds)
      if (fd >= 0) ::close(fd);
    fds.clear();
  };

  // From one address.
  auto during = std::async(std::launch::async, probe);
  std::vector<int> idle = flood(1);
  const Answer next = probe();
  EXPECT_TRUE(succeeded(next)) << next.Body;
  EXPECT_LT(next.Seconds, 2.0);
  EXPECT_TRUE(succeeded(during.get()));
  closeAll(idle);

  // From many: every connection the endpoint takes is held.
  during = std::async(std::launch::async, probe);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  idle = flood(12);
  const Answer meanwhile = during.get();
  EXPECT_TRUE(succeeded(meanwhile)) << meanwhile.Body;
  const auto flooded = std::chrono::steady_clock::now();
  Answer later;
  EXPECT_TRUE(WaitUntil([&] { return succeeded(later = probe()); }, std::chrono::seconds(10)))
      << later.Body;
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - flooded).count(), 8.0);
  closeAll(idle);
  endpoint.Stop();
  RemoveTree(dir);
}

// Makes the test's CA, the endpoint's certificate for 127.0.0.1 and a
// client's certificate in Dir, with Debian's openssl; every key stays there.
void MakeCertificates(const std::string& dir) {
  const std::string in = "cd " + Quote(dir) + " && ";
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string steps[] = {
      "openssl req -x509 " + key + " -keyout ca.key -out ca.crt -days 2 -subj /CN=tolvane-test-ca",
      "openssl req " + key + " -keyout server.key -out server.csr -subj /CN=127.0.0.1",
      "printf 'subjectAltName=IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' >server.ext",
      "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
      "-extfile server.ext -out server.crt",
      "openssl req " + key + " -keyout client.key -out client.csr -subj /CN=prometheus",
      "printf 'extendedKeyUsage=clientAuth\\n' >client.ext",
      "openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
      "-extfile client.ext -out client.crt",
  };
  for (const std::string& step : steps) {
    const auto [status, said] = Shell(dir, in + step);
    ASSERT_EQ(status, 0) << step << ": " << said;
  }
}

std::string Bcrypt(const std::string& password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_data data{};
  EXPECT_NE(crypt_gensalt_rn("$2y$", 10, nullptr, 0, setting, sizeof setting), nullptr);
  return crypt_rn(password.c_str(), setting, &data, sizeof data);
}

// Over TLS with a client certificate and a password, as the exporters'
// web config file asks for them: real Prometheus, given the test's CA, the
// client certificate and the password, scrapes both profiles; a client
// without the password gets 401, one with a wrong password 401, one
// without TLS or without a client certificate no answer at all (the
// handshake fails). A renewed certificate is served without a restart. No
// password reaches the endpoint's log.
TEST(Prometheus, ScrapesOverTlsWithAClientCertificateAndAPassword) {
  ASSERT_NE(FindProgram("prometheus"), "") << "scripts/setup test unpacks Prometheus";
  AnsweringSite site(71);
  const std::string dir = MakeTempDir("tolvane-prometheus-tls");
  ASSERT_NO_FATAL_FAILURE(MakeCertificates(dir));
  WriteFile(dir + "/site.ini", site.Ini());
  const std::string password = "correct horse battery staple";
  // Relative file names are read beside the web config, as the exporters do.
  WriteFile(dir + "/web.yml",
            "tls_server_config:\n"
            "  cert_file: server.crt\n"
            "  key_file: server.key\n"
            "  client_auth_type: RequireAndVerifyClientCert\n"
            "  client_ca_file: ca.crt\n"
            "  min_version: TLS12\n"
            "basic_auth_users:\n"
            "  prometheus: " +
                Bcrypt(password) + "\n");
  const int port = kEndpointPort + 1;
  ChildProcess endpoint =
      Exporter("--ini " + Quote(dir + "/site.ini") + " --web.config.file " +
                   Quote(dir + "/web.yml") + " 127.0.0.1:" + std::to_string(port),
               dir + "/endpoint.log");

  // curl as the clients that the endpoint refuses, and as one it serves.
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/probe?target=centrex";
  const std::string curl = "curl -s -o /dev/null -w '%{http_code}' --max-time 10 ";
  const std::string tls = "--cacert ca.crt --cert client.crt --key client.key ";
  const auto status = [&](const std::string& options, const std::string& address) {
    return Shell(dir, "cd " + Quote(dir) + " && " + curl + options + Quote(address)).second;
  };
  ASSERT_TRUE(WaitUntil([&] {
    return status(tls + "-u prometheus:" + Quote(password) + " ", url) == "200";
  })) << ReadFile(dir + "/endpoint.log");
  const struct {
    const char* Name;
    std::string Options;
    std::string Address;
    std::string Status;
  } cases[] = {
      {"no password", tls, url, "401"},
      {"a wrong password", tls + "-u prometheus:wrong-horse ", url, "401"},
      {"an unknown user", tls + "-u nobody:" + Quote(password) + " ", url, "401"},
      {"the password of another user", tls + "-u Prometheus:" + Quote(password) + " ", url, "401"},
      {"no client certificate", "--cacert ca.crt -u prometheus:" + Quote(password) + " ", url,
       "000"},
      {"no TLS", "-u prometheus:" + Quote(password) + " ",
       "http://127.0.0.1:" + std::to_string(port) + "/probe?target=centrex", "000"},
  };
  for (const auto& c : cases) EXPECT_EQ(status(c.Options, c.Address), c.Status) << c.Name;

  WriteFile(dir + "/prometheus.yml", PrometheusConfig(Job("tolvane-tls", port,
                                                          "    scheme: https\n"
                                                          "    tls_config:\n"
                                                          "      ca_file: " +
                                                              dir +
                                                              "/ca.crt\n"
                                                              "      cert_file: " +
                                                              dir +
                                                              "/client.crt\n"
                                                              "      key_file: " +
                                                              dir +
                                                              "/client.key\n"
                                                              "    basic_auth:\n"
                                                              "      username: prometheus\n"
                                                              "      password: " +
                                                              password + "\n")));
  ChildProcess prometheus({"prometheus", "--config.file=" + dir + "/prometheus.yml",
                           "--storage.tsdb.path=" + dir + "/data",
                           "--web.listen-address=127.0.0.1:" + std::to_string(kPrometheusPort)},
                          dir + "/prometheus.log");
  std::string body;
  const bool both = WaitUntil(
      [&] {
        body = Get(kPrometheusPort, "/api/v1/query?query=probe_success").Body;
        return Sample(body, "tolvane-tls", "centrex") == "1" &&
               Sample(body, "tolvane-tls", "connect") == "0";
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(both) << body << "\n" << ReadFile(dir + "/prometheus.log");
  const std::string up = Get(kPrometheusPort, "/api/v1/query?query=up").Body;
  EXPECT_EQ(Sample(up, "tolvane-tls", "centrex"), "1") << up;

  prometheus.Stop();

  // A renewed certificate is served from the next connection on, without
  // a restart (the file is renamed into place, as a renewal tool does).
  const auto subject = [&] {
    return Shell(dir, "cd " + Quote(dir) +
                          " && openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                          " -CAfile ca.crt -cert client.crt -key client.key </dev/null "
                          "2>/dev/null | openssl x509 -noout -subject")
        .second;
  };
  EXPECT_NE(subject().find("CN = 127.0.0.1"), std::string::npos) << subject();
  const std::string in = "cd " + Quote(dir) + " && ";
  for (const char* step :
       {"openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout new.key "
        "-out new.csr -subj /CN=renewed",
        "openssl x509 -req -in new.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile server.ext -out new.crt",
        "cat new.key >server.key.next && mv server.key.next server.key && mv new.crt server.crt"})
    ASSERT_EQ(Shell(dir, in + step).first, 0) << step;
  EXPECT_TRUE(WaitUntil([&] { return subject().find("CN = renewed") != std::string::npos; },
                        std::chrono::seconds(5)))
      << subject() << ReadFile(dir + "/endpoint.log");
  EXPECT_EQ(status(tls + "-u prometheus:" + Quote(password) + " ", url), "200");

  endpoint.Stop();
  const std::string log = ReadFile(dir + "/endpoint.log");
  EXPECT_EQ(log.find("horse"), std::string::npos) << log;
  RemoveTree(dir);
}

// Each client certificate policy of the exporters, as they mean it: which
// clients complete the handshake (200) and which do not (000): none, one
// the client CA vouches for, one of another CA, and the server's own (the
// right CA, but not meant for a TLS client).
TEST(Exporter, ClientCertificatePoliciesAsTheExportersMeanThem) {
  const std::string dir = MakeTempDir("tolvane-exporter-tls");
  ASSERT_NO_FATAL_FAILURE(MakeCertificates(dir));
  const std::string in = "cd " + Quote(dir) + " && ";
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string steps[] = {
      "openssl req -x509 " + key + " -keyout other.key -out other.crt -days 2 -subj /CN=other",
      "openssl req " + key + " -keyout stranger.key -out stranger.csr -subj /CN=stranger",
      "openssl x509 -req -in stranger.csr -CA other.crt -CAkey other.key -CAcreateserial "
      "-days 2 -extfile client.ext -out stranger.crt"};
  for (const std::string& step : steps) ASSERT_EQ(Shell(dir, in + step).first, 0) << step;
  WriteFile(dir + "/site.ini", "[centrex]\r\n");
  const int port = kEndpointPort + 2;
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/metrics";
  const auto status = [&](const std::string& client) {
    const std::string cert =
        client.empty() ? "" : " --cert " + client + ".crt --key " + client + ".key";
    return Shell(dir, in + "curl -s -o /dev/null -w '%{http_code}' --max-time 10 --cacert ca.crt" +
                          cert + " " + url)
        .second;
  };
  const struct {
    const char* Policy;
    const char* None;
    const char* Right;
    const char* OtherCa;
    const char* NotAClient;
  } cases[] = {
      {"RequestClientCert", "200", "200", "200", "200"},
      {"RequireAnyClientCert", "000", "200", "200", "200"},
      {"VerifyClientCertIfGiven", "200", "200", "000", "000"},
      {"RequireAndVerifyClientCert", "000", "200", "000", "000"},
  };
  for (const auto& c : cases) {
    const std::string policy = c.Policy;
    const bool verifies = policy.find("Verify") != std::string::npos;
    WriteFile(dir + "/web.yml",
              "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
              "  client_auth_type: " +
                  policy + "\n" + (verifies ? "  client_ca_file: ca.crt\n" : ""));
    ChildProcess endpoint =
        Exporter("--ini " + Quote(dir + "/site.ini") + " --web.config.file " +
                     Quote(dir + "/web.yml") + " 127.0.0.1:" + std::to_string(port),
                 dir + "/endpoint.log");
    ASSERT_TRUE(WaitUntil([&] { return status("client") == "200"; }))
        << policy << ReadFile(dir + "/endpoint.log");
    EXPECT_EQ(status(""), c.None) << policy << ": no certificate";
    EXPECT_EQ(status("stranger"), c.OtherCa) << policy << ": another CA's";
    EXPECT_EQ(status("server"), c.NotAClient) << policy << ": the server's own";
    EXPECT_EQ(status("client"), c.Right) << policy;
    endpoint.Stop();
  }
  RemoveTree(dir);
}

}  // namespace
