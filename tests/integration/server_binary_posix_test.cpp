#include <gtest/gtest.h>
#include <signal.h>

#include "support/mcp_client.hpp"

namespace kavro::test {
namespace {

using namespace std::chrono_literals;

TEST(ServerBinary, SigtermEndsCleanlyWithNothingOnStdout) {
  McpClient client;
  client.process.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  ASSERT_TRUE(client.process.read_line());
  client.process.signal(SIGTERM);
  EXPECT_EQ(client.process.wait(), 0);
  EXPECT_EQ(client.process.read_all(1s), "");
  EXPECT_NE(client.process.stderr_text().find("INFO     SignalHandler: Received signal 15, shutting down gracefully..."),
            std::string::npos);
}

}  // namespace
}  // namespace kavro::test
