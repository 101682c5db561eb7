// Usage reports and HTTPS through the built binary, against local HTTPS servers that trust a
// throwaway CA.
#include <gtest/gtest.h>

#include "stub_simulator.hpp"
#include "support/https_server.hpp"
#include "support/mcp_client.hpp"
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
    McpClient client(o);
    client.initialize();
    return client;
  }
  HttpsServer stats{TestCertificates::get().server_cert, TestCertificates::get().server_key};
  stub::StubSimulator simulator;
};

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

}  // namespace
}  // namespace kavro::test
