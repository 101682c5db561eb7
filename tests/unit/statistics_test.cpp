/*
 * Runs StatisticsClient against a local HTTPS server and checks its boolean result, its log lines
 * on stderr and the requests the server saw. Single reports go through the fixture's helper, which
 * blocks until the coroutine ends; the batch and cancellation tests start their coroutines
 * themselves. The expected log lines are mostly DEBUG ones, so the fixture raises the level around
 * each test. A stderr capture must begin before the send and be collected before the next one
 * begins, as GoogleTest allows one at a time.
 */
#include <gtest/gtest.h>

#include "support/environment.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <regex>
#include <thread>

#include "https_server.hpp"
#include "support/run_coro.hpp"
#include "reports/statistics.hpp"

namespace kavro {
namespace {

using namespace std::chrono_literals;
using test::HttpsServer;
using test::TestCertificates;
using test::run_coro;

class Statistics : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the variable is set before any client here
  // opens a TLS connection.
  static void SetUpTestSuite() {
    // Trust the throwaway CA (read when the first TLS connection is made).
    test::set_env("SSL_CERT_FILE", TestCertificates::get().ca);
  }
  void SetUp() override { LoggerManager::instance().set_default_level("DEBUG"); }
  void TearDown() override { LoggerManager::instance().set_default_level("INFO"); }

  // Blocks until the report is done. The arguments always hold scale 0.5, so a test can see that
  // they stay out of the request.
  bool send(StatisticsClient& client, const std::string& tool, const json& additional = json(),
            std::optional<std::string> timestamp = std::nullopt) {
    const json arguments = {{"scale", 0.5}};
    return run_coro(io, client.send_tool_usage(tool, arguments, timestamp, additional));
  }

  // GoogleTest builds a new fixture for each test, so the server's request list starts empty and
  // the exact counts below hold in any test order.
  boost::asio::io_context io;
  HttpsServer server{TestCertificates::get().server_cert, TestCertificates::get().server_key};
};

TEST_F(Statistics, SendsOnlyTheServerAndToolNames) {
  StatisticsClient client(server.url());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(send(client, "set_scale"));
  const std::string log = testing::internal::GetCapturedStderr();
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The c value joins the server name and the tool name: mcp_, kavro-simulator-mcp, _tn_,
  // set_scale. Neither the scale argument nor the timestamp is in the target.
  EXPECT_EQ(seen[0].target, "GET /cgi-bin/kpilog.pl?d=0&c=mcp_kavro-simulator-mcp_tn_set_scale HTTP/1.1");
  ASSERT_EQ(seen[0].headers.size(), 1u);  // Host alone: no header of our own, no arguments
  EXPECT_EQ(seen[0].headers[0].first, "Host");
  for (const char* line : {"DEBUG: Preparing statistics data for tool: set_scale",
                           "DEBUG: Building statistics URL: " , "DEBUG: Sending GET request to statistics server for tool: set_scale",
                           "DEBUG: Received response status: 200 for tool: set_scale",
                           "DEBUG: Statistics sent successfully for tool: set_scale"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // The fraction is optional, but when present it must have exactly six digits.
  EXPECT_TRUE(std::regex_search(log, std::regex(
      R"(DEBUG: Statistics data prepared: tool_name=set_scale, timestamp=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\n)")));
  EXPECT_NE(log.find("DEBUG: Building statistics URL: " + server.url() +
                     "/cgi-bin/kpilog.pl?d=0&c=mcp_kavro-simulator-mcp_tn_set_scale"), std::string::npos);
}

TEST_F(Statistics, StatusRule) {
  StatisticsClient client(server.url() + "//");  // two trailing slashes: one slash remains
  // Not every 2xx status counts as delivered: 201 and 202 do, 204 does not, and a redirect is a
  // failure too.
  const std::pair<int, bool> cases[] = {{202, true}, {201, true}, {204, false}, {302, false}, {500, false}};
  for (auto [status, delivered] : cases) {
    server.set_status(status);
    testing::internal::CaptureStderr();
    const bool outcome = send(client, "list_apps");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome, delivered) << status << log;
    const std::string warning = "WARNING  StatisticsClient: Statistics server returned status " +
                                std::to_string(status) + " for tool: list_apps";
    // The warning must appear exactly when the report was not delivered, so a needless warning on
    // 201 or 202 fails as well.
    EXPECT_EQ(log.find(warning) != std::string::npos, !delivered) << log;
  }
  for (const auto& r : server.requests()) EXPECT_EQ(r.target.rfind("GET /cgi-bin/kpilog.pl?", 0), 0u) << r.target;
  // Only the status counts: a large body is neither kept nor a reason to fail.
  server.set_status(200);
  server.set_body(std::string(2 * 1024 * 1024, 'x'));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(send(client, "list_apps"));
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("ERROR"), std::string::npos);
}

TEST_F(Statistics, FailuresEndInsideTheReport) {
  // Two different failures, one in the TLS handshake and one in connecting to port 9, must both
  // come back as false with the same pair of log lines, not as an exception.
  HttpsServer rogue(TestCertificates::get().rogue_cert, TestCertificates::get().rogue_key);
  StatisticsClient untrusted(rogue.url());
  StatisticsClient unreachable("https://127.0.0.1:9");
  for (StatisticsClient* client : {&untrusted, &unreachable}) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(send(*client, "minimize_window"));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("DEBUG: Exception occurred while sending statistics for tool: minimize_window: "), std::string::npos);
    EXPECT_NE(log.find("ERROR    StatisticsClient: Failed to send statistics for tool: minimize_window\n"), std::string::npos);
  }
  EXPECT_TRUE(rogue.requests().empty());  // the handshake failed before any request
}

TEST_F(Statistics, AdditionalDataTimestampAndBatch) {
  StatisticsClient client(server.url());
  testing::internal::CaptureStderr();
  // The server_name given here replaces the default one in the target, while extra does not reach
  // it. The timestamp is an empty string, which is not the same as passing none.
  EXPECT_TRUE(send(client, "set_scale", {{"server_name", "other-server"}, {"extra", 1}}, ""));
  EXPECT_EQ(server.requests().back().target, "GET /cgi-bin/kpilog.pl?d=0&c=mcp_other-server_tn_set_scale HTTP/1.1");
  const json batch = json::parse(R"([{"tool_name":"a_tool"},{"tool_name":"b_tool","arguments":{"x":1}},{"timestamp":"t"}])");
  // The second report of the batch is refused: the server answers it with 500.
  server.set_statuses({200, 500, 200});
  json result = run_coro(io, client.send_batch_statistics(batch));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("timestamp=20"), std::string::npos);  // the empty timestamp became the local time
  // The statuses 200, 500, 200 meet the three entries in order, giving two successes and one
  // failure; the refused second report does not stop the third.
  EXPECT_EQ(result.dump(), R"({"success":2,"failure":1,"total":3})");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  // Index 0 is the single report sent first and 1 to 3 are the batch, so this is the entry that
  // has only a timestamp: without a tool_name it is reported as unknown.
  EXPECT_EQ(seen[3].target, "GET /cgi-bin/kpilog.pl?d=0&c=mcp_kavro-simulator-mcp_tn_unknown HTTP/1.1");
}

TEST_F(Statistics, CancellationIsAbsorbed) {
  // The stall is far longer than the 200 ms timer below, so the cancellation arrives while the
  // request is still under way.
  server.set_stall(5s);
  StatisticsClient client(server.url());
  boost::asio::cancellation_signal signal;
  std::optional<bool> outcome;
  const json arguments = json::object();
  boost::asio::co_spawn(io, client.send_tool_usage("open_devtools", arguments),
                        boost::asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, bool r) {
                          EXPECT_FALSE(e);
                          outcome = r;
                        }));
  boost::asio::steady_timer timer(io, 200ms);
  timer.async_wait([&](auto) { signal.emit(boost::asio::cancellation_type::terminal); });
  testing::internal::CaptureStderr();
  // Returns once both the timer and the coroutine have finished, so the log and the outcome are
  // complete afterwards.
  io.run();
  const std::string log = testing::internal::GetCapturedStderr();
  // An empty optional does not equal false, so this also proves that the completion handler ran.
  EXPECT_EQ(outcome, false);
  EXPECT_NE(log.find("DEBUG: Statistics request cancelled for tool: open_devtools"), std::string::npos) << log;
}

}  // namespace
}  // namespace kavro
