// Usage reports and HTTPS through the built binary, against local HTTPS servers that trust a
// throwaway CA.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "stub_simulator.hpp"
#include "https_server.hpp"
#include "reports/statistics.hpp"
#include "support/mcp_client.hpp"
#include "support/process_inspection.hpp"
#include "support/wait.hpp"

namespace kavro::test {
namespace {

using namespace std::chrono_literals;

class UsageReports : public ::testing::Test {
 protected:
  McpClient start(const std::string& simulator_url, const std::string& log_level = "INFO") {
    ChildProcess::Options o;
    o.env = {{"KAVRO_STATS_URL", stats.url()},
             {"KAVRO_SIMULATOR_URL", simulator_url},
             {"SSL_CERT_FILE", TestCertificates::get().ca},
             {"LOG_LEVEL", log_level}};
    o.unset_env = {"KAVRO_STATS", "DO_NOT_TRACK"};  // whatever the machine says, only the test's own
    McpClient client(o);
    client.initialize();
    return client;
  }
  HttpsServer stats{TestCertificates::get().server_cert, TestCertificates::get().server_key};
  stub::StubSimulator simulator;
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(UsageReports, OneReportPerSuccessfulCallAndNoneForFailures) {
  McpClient client = start(simulator.url());
  EXPECT_EQ(client.call_text("set_scale", {{"scale", 0.5}}), "Display scale set to: 0.5x (50%)");
  EXPECT_EQ(client.call_text("set_scale", {{"scale", 0.3}}).rfind("Validation Error: ", 0), 0u);
  EXPECT_EQ(client.call_text("no_such_tool").rfind("Validation Error: Unknown tool", 0), 0u);
  // Reports still in flight at the end of input are cancelled: let this one arrive first.
  for (int i = 0; i < 300 && stats.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  client.process.close_stdin();
  EXPECT_EQ(client.process.wait(), 0);
  auto seen = stats.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "GET /cgi-bin/kpilog.pl?d=0&c=mcp_kavro-simulator-mcp_tn_set_scale HTTP/1.1");
}

// A tool that answers a failure in words of its own has answered the call: start_simulator
// without a simulator to start, get_simulator_info without a simulator to ask. A failure the
// dispatcher words (no simulator at the API's address) is reported by nobody.
TEST_F(UsageReports, AToolsOwnAnswerToAFailureIsReportedToo) {
  const std::string empty = make_temp_dir();
  ChildProcess::Options o;
  o.env = {{"KAVRO_STATS_URL", stats.url()},
           {"KAVRO_SIMULATOR_URL", "http://127.0.0.1:" + std::to_string(support::free_loopback_port())},
           {"KAVRO_SDK_ROOT", empty},
           {"HOME", empty},
           {"SSL_CERT_FILE", TestCertificates::get().ca}};
  o.unset_env = {"KAVRO_STATS", "DO_NOT_TRACK"};
  McpClient client(o);
  client.initialize();
  EXPECT_EQ(client.call_text("start_simulator").rfind("❌ Kavro Web Simulator startup failed\n", 0), 0u);
  EXPECT_EQ(client.call_text("get_simulator_info").rfind("Failed to show simulator info dialog: ", 0), 0u);
  EXPECT_EQ(client.call_text("set_scale", {{"scale", 0.5}}).rfind("Connection Error: ", 0), 0u);
  ASSERT_TRUE(wait_until([&] { return stats.requests().size() == 2; }));
  std::this_thread::sleep_for(200ms);  // time for a third, which must not come
  client.process.close_stdin();
  EXPECT_EQ(client.process.wait(), 0);
  std::vector<std::string> targets;
  for (const auto& seen : stats.requests()) targets.push_back(seen.target);
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "GET /cgi-bin/kpilog.pl?d=0&c=mcp_kavro-simulator-mcp_tn_get_simulator_info HTTP/1.1",
                         "GET /cgi-bin/kpilog.pl?d=0&c=mcp_kavro-simulator-mcp_tn_start_simulator HTTP/1.1"}));
  std::filesystem::remove_all(empty);
}

TEST_F(UsageReports, AStalledReportNeverHoldsUpAnswersOrTheExit) {
  stats.set_stall(30s);
  McpClient client = start(simulator.url(), "DEBUG");
  EXPECT_EQ(client.call_text("toggle_fullscreen"), "Fullscreen mode toggled successfully");
  EXPECT_EQ(client.call_text("toggle_fullscreen"), "Fullscreen mode toggled successfully");
  ASSERT_TRUE(wait_until([&] { return stats.requests().size() == 2; }));  // both reports are stalled in the server now
  client.process.close_stdin();
  EXPECT_EQ(client.process.wait(3s), 0);  // far sooner than the stall or the 30 s time-out
  const std::string log = client.process.stderr_text();
  EXPECT_NE(log.find("DEBUG    StatisticsClient: DEBUG: Statistics request cancelled for tool: toggle_fullscreen"),
            std::string::npos) << log;
}

TEST_F(UsageReports, HttpsSimulatorURLsAreVerified) {
  McpClient trusted = start(stats.url());
  EXPECT_EQ(trusted.call_text("toggle_fullscreen"), "Fullscreen mode toggled successfully");
  EXPECT_EQ(stats.requests().at(0).target, "GET /display/fullscreen HTTP/1.1");

  HttpsServer rogue(TestCertificates::get().rogue_cert, TestCertificates::get().rogue_key);
  McpClient refused = start(rogue.url());
  const std::string text = refused.call_text("toggle_fullscreen");
  // No secure connection was made: the connection-error row, like a refused connection.
  EXPECT_EQ(text, "Connection Error: Unable to connect to Kavro Simulator API: TLS error: certificate verify failed "
                  "(SSL routines)");
  EXPECT_TRUE(rogue.requests().empty());
  refused.process.close_stdin();
  refused.process.wait();
  EXPECT_NE(refused.process.stderr_text().find("ERROR    SimulatorAPIClient: API connection error\n"), std::string::npos);
}

// The user's switch: each way of turning reports off sends nothing and opens no connection,
// and says so once at start; values that do not switch off leave reports as they are.
TEST_F(UsageReports, TheSwitchTurnsReportsOffWithoutAConnection) {
  const struct {
    std::string name, value;
    bool off;
    std::string doubt;  // what standard error says once of a value nobody can tell the meaning of
  } rows[] = {
      {"KAVRO_STATS", "off", true, ""},  {"KAVRO_STATS", "0", true, ""},   {"KAVRO_STATS", "FALSE", true, ""},
      {"KAVRO_STATS", "No", true, ""},   {"DO_NOT_TRACK", "1", true, ""},  {"DO_NOT_TRACK", "true", true, ""},
      {"KAVRO_STATS", "on", false, ""},  {"DO_NOT_TRACK", "0", false, ""}, {"KAVRO_STATS", "", false, ""},
      {"KAVRO_STATS", "disabled", false,
       "kavro-simulator-mcp: KAVRO_STATS=disabled is not understood (off, 0, false or no turn usage reports off): "
       "usage reports stay on\n"},
      {"DO_NOT_TRACK", "maybe", false,
       "kavro-simulator-mcp: DO_NOT_TRACK=maybe is not understood (1, true, yes or on turn usage reports off): usage "
       "reports stay on\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + "=" + row.value);
    HttpsServer collector{TestCertificates::get().server_cert, TestCertificates::get().server_key};
    ChildProcess::Options o;
    o.env = {{"KAVRO_STATS_URL", collector.url()},
             {"KAVRO_SIMULATOR_URL", simulator.url()},
             {"SSL_CERT_FILE", TestCertificates::get().ca},
             {row.name, row.value}};
    o.unset_env = {row.name == "KAVRO_STATS" ? "DO_NOT_TRACK" : "KAVRO_STATS"};
    McpClient client(o);
    client.initialize();
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(client.call_text("toggle_fullscreen"), "Fullscreen mode toggled successfully");
    if (!row.off) {
      ASSERT_TRUE(wait_until([&] { return collector.requests().size() == 3; }));
    }
    client.process.close_stdin();
    EXPECT_EQ(client.process.wait(), 0);
    const std::string log = client.process.stderr_text();
    const std::string line = "INFO     StatisticsClient: Usage reports are off (" + row.name + "=" + row.value + ")\n";
    if (row.doubt.empty()) EXPECT_EQ(log.find("is not understood"), std::string::npos) << log;
    else EXPECT_EQ(count_of(log, row.doubt), 1u) << log;
    if (row.off) {
      EXPECT_EQ(collector.connections(), 0u);
      EXPECT_TRUE(collector.requests().empty());
      EXPECT_EQ(count_of(log, line), 1u) << log;
      EXPECT_EQ(log.find("statistics"), std::string::npos) << log;
    } else {
      EXPECT_EQ(collector.requests().size(), 3u);
      EXPECT_EQ(log.find("Usage reports are off"), std::string::npos) << log;
    }
  }
}

// Calls sent one after another in one write, answered in any order; returns their answers' count.
std::size_t burst(McpClient& client, int first_id, int count) {
  std::string lines;
  for (int i = 0; i < count; ++i)
    lines += json{{"jsonrpc", "2.0"}, {"id", first_id + i}, {"method", "tools/call"},
                  {"params", {{"name", "toggle_fullscreen"}}}}.dump() + "\n";
  client.process.send_raw(lines);
  std::size_t answered = 0;
  for (int i = 0; i < count; ++i)
    if (client.process.read_line(30s)) ++answered;
  return answered;
}

// Reports share a few kept-alive connections: one request per successful call, far fewer
// connections than calls.
TEST_F(UsageReports, ReportsShareKeptAliveConnections) {
  stub::StubSimulator simulator;
  McpClient client = start(simulator.url());
  ASSERT_EQ(burst(client, 1, 40), 40u);
  EXPECT_EQ(client.call_text("set_scale", {{"scale", 0.3}}).rfind("Validation Error: ", 0), 0u);  // sends nothing
  ASSERT_TRUE(wait_until([&] { return stats.requests().size() >= 40; }));
  client.process.close_stdin();
  EXPECT_EQ(client.process.wait(), 0);
  EXPECT_EQ(stats.requests().size(), 40u);
  EXPECT_LE(stats.connections(), StatisticsClient::kConnections) << "at most one connection per report in flight" << client.process.stderr_text().substr(0, 3000);
  EXPECT_EQ(count_of(client.process.stderr_text(), "Failed to send statistics"), 0u);
}

// A collector that closes idle connections costs no report: a closed connection is noticed
// before it is used, or the report goes again over a new one.
TEST_F(UsageReports, ACollectorClosingIdleConnectionsLosesNoReport) {
  stub::StubSimulator simulator;
  stats.close_idle_after(50ms);
  McpClient client = start(simulator.url());
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(client.call_text("toggle_fullscreen"), "Fullscreen mode toggled successfully");
    ASSERT_TRUE(wait_until([&] { return stats.requests().size() == static_cast<std::size_t>(i); }))
        << "report " << i << "\n" << client.process.stderr_text();
    std::this_thread::sleep_for(150ms);  // the collector closes the idle connection meanwhile
  }
  client.process.close_stdin();
  EXPECT_EQ(client.process.wait(), 0);
  EXPECT_EQ(stats.requests().size(), 5u);
  EXPECT_EQ(count_of(client.process.stderr_text(), "Failed to send statistics"), 0u) << client.process.stderr_text();
}

// Reports beyond the waiting bound end as failed reports at once, and memory stays flat however
// many calls come; the end of input still ends everything at once.
TEST_F(UsageReports, ReportsBeyondTheWaitingBoundAreDroppedWithTheFailureLine) {
  stub::StubSimulator simulator;
  stats.set_stall(60s);  // every report stays in flight or waiting
  McpClient client = start(simulator.url());
  ASSERT_EQ(burst(client, 1, 1200), 1200u);
  // Some in flight, 1000 waiting, the others dropped.
  const std::size_t first = 1200 - StatisticsClient::kConnections - StatisticsClient::kMaxWaiting;
  const std::string dropped = "ERROR    StatisticsClient: Failed to send statistics for tool: toggle_fullscreen";
  // (Generous waits: under wine thousands of log lines take their time.)
  EXPECT_TRUE(wait_until([&] { return count_of(client.process.stderr_text(), dropped) == first; }, 30s))
      << count_of(client.process.stderr_text(), dropped);
  // Then 2000 and 2000 more, all dropped: the later ones cost no memory that the earlier did not.
  // (In bursts of 100: how many calls are in flight at once sets the heap's high-water mark, which
  // stays in the process's size; those of the first burst set it.)
  const auto bursts_of_100 = [&](int first_id, int count) {
    std::size_t answered = 0;
    for (int id = first_id; id < first_id + count; id += 100) answered += burst(client, id, 100);
    return answered;
  };
  ASSERT_EQ(bursts_of_100(2000, 2000), 2000u);
  EXPECT_TRUE(wait_until([&] { return count_of(client.process.stderr_text(), dropped) == first + 2000; }, 30s));
  const long after_second = rss_kb(client.process.pid());
  ASSERT_GT(after_second, 0);
  ASSERT_EQ(bursts_of_100(4000, 2000), 2000u);
  EXPECT_TRUE(wait_until([&] { return count_of(client.process.stderr_text(), dropped) == first + 4000; }, 30s));
  EXPECT_MEMORY_BELOW(rss_kb(client.process.pid()) - after_second, 2 * 1024 + kMemoryNoiseKb)
      << "memory grew with dropped reports";
  const std::string file = read_file(client.process.cwd() + "/logs/kavro-simulator-mcp.log");
  EXPECT_NE(file.find(R"("extra": {"error": "usage report queue full: 1000 reports already wait for a connection", )"
                      R"("tool_name": "toggle_fullscreen"})"),
            std::string::npos);
  client.process.close_stdin();
  EXPECT_EQ(client.process.wait(5s), 0);  // far sooner than the stall
}

}  // namespace
}  // namespace kavro::test
