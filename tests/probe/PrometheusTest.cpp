// tolvane-check --listen scraped by real Prometheus, as an operator sets it
// up: the multi-target relabelling (the target becomes the probe's
// parameter, the endpoint the address), a short interval and a scrape
// timeout shorter than the silent profile's run. Prometheus's own API must
// then say probe_success 1 for the profile whose real servers answer and 0
// for the one whose server is silent; promtool must accept what the
// endpoint writes. The program runs whole, without CAP_SYS_TIME; everything
// listens in the test's own network namespace.

#include <gtest/gtest.h>

#include <regex>

#include "ProbeSites.h"
#include "support/servers/ChildProcess.h"

namespace {

const int kEndpointPort = 9115;
const int kPrometheusPort = 9090;

std::string PrometheusConfig() {
  return "global:\n"
         "  scrape_interval: 2s\n"
         "  scrape_timeout: 2s\n"
         "scrape_configs:\n"
         "  - job_name: tolvane\n"
         "    metrics_path: /probe\n"
         "    static_configs:\n"
         "      - targets: [centrex, connect]\n"
         "    relabel_configs:\n"
         "      - source_labels: [__address__]\n"
         "        target_label: __param_target\n"
         "      - source_labels: [__param_target]\n"
         "        target_label: instance\n"
         "      - target_label: __address__\n"
         "        replacement: 127.0.0.1:" +
         std::to_string(kEndpointPort) + "\n";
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
  WriteFile(dir + "/prometheus.yml", PrometheusConfig());

  ChildProcess endpoint(
      {"capsh", "--drop=cap_sys_time", "--", "-c",
       "exec " + Quote(TOLVANE_CHECK_PROGRAM) + " --ini " + Quote(dir + "/site.ini") +
           " --listen 127.0.0.1:" + std::to_string(kEndpointPort)},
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
    std::smatch m;
    const std::regex sample("\"instance\":\"" + instance +
                            "\",\"job\":\"tolvane\"\\},\"value\":\\[[0-9.]+,\"([0-9]+)\"\\]");
    return std::regex_search(body, m, sample) ? m[1].str() : std::string();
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

}  // namespace
