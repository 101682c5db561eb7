#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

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

// What a host's set-up can quietly lose is said once at the start: a working folder where no log
// file can be written, and a report address that is not https:// (and so is not used).
TEST(ServerBinary, WhatTheSetUpLosesIsSaidOnce) {
  const std::string folder = make_temp_dir();
  std::ofstream(folder + "/logs") << "a file where the folder would go";
  McpClient client({.env = {{"KAVRO_STATS_URL", "http://127.0.0.1:9"}}, .cwd = folder});
  client.initialize();
  client.process.close_stdin();
  EXPECT_EQ(client.process.wait(), 0);
  const std::string said = client.process.stderr_text();
  const std::string no_file = "kavro-simulator-mcp: no log file: logs/kavro-simulator-mcp.log cannot be written under " +
                              folder + " (Not a directory); logs go to standard error only\n";
  EXPECT_EQ(said.find(no_file), said.rfind(no_file)) << said;
  EXPECT_NE(said.find(no_file), std::string::npos) << said;
  EXPECT_NE(said.find("WARNING  StatisticsClient: KAVRO_STATS_URL is not an https:// address and is not used: usage "
                      "reports go to https://stats.kavro.example\n"),
            std::string::npos)
      << said;
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kavro::test
