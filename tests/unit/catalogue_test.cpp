#include <gtest/gtest.h>

#include "server/simulator_mcp_server.hpp"
#include "child_process.hpp"
#include "support/build_paths.hpp"

namespace kavro {
namespace {

TEST(Catalogue, MatchesTheHandWrittenDocumentExactly) {
  json expected = json::parse(support::read_file(std::string(test::kTestData) + "/catalogue.json"));
  json actual = KavroSimulatorMCPServer::_get_tool_definitions();
  // Compared as text: member order and number kinds (100 vs 100.0) count.
  EXPECT_EQ(actual.dump(), expected.dump());
  EXPECT_EQ(actual[10]["inputSchema"]["properties"]["scale"]["enum"].dump(), "[1,0.75,0.5,0.25]");
}

}  // namespace
}  // namespace kavro
