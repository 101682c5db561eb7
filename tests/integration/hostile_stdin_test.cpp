// Hostile clients: whatever arrives on stdin, the server keeps answering, loses no request and
// exits as it should; a client that does not read holds up nothing but its own answers.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

#include "support/mcp_client.hpp"
#include "support/process_inspection.hpp"
#include "support/wait.hpp"

namespace kavro::test {
namespace {

using namespace std::chrono_literals;

TEST(HostileStdin, GarbageAndHugeLinesNeverStopTheServer) {
  McpClient client;
  EXPECT_EQ(client.request("ping")["result"], json::object());
  const long idle = rss_kb(client.process.pid());
  ASSERT_GT(idle, 0);
  std::mt19937 rng(42);
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  client.process.send_raw(noise + "\n");
  client.process.send(R"({"jsonrpc":"2.0","id":1,"method":"ping")");  // truncated
  client.process.send(std::string(100000, '['));
  client.process.send(std::string(100 * 1024 * 1024, 'a'));  // 100 MiB in one line
  client.process.send(R"({"jsonrpc":"2.0","id":"last","method":"ping"})");
  json answer = client.await_id("last", 60s);
  EXPECT_EQ(answer["result"], json::object());
  for (const auto& m : client.seen) {
    const int code = m["error"]["code"];
    EXPECT_TRUE(code == -32700 || code == -32600) << m.dump();  // noise can hold a bare number
    EXPECT_FALSE(m.contains("id"));
  }
  EXPECT_GE(client.seen.size(), 4u);
  EXPECT_MEMORY_BELOW(rss_kb(client.process.pid()) - idle, 48 * 1024 + kMemoryNoiseKb)
      << "a huge line is never buffered whole";
  client.process.close_stdin();
  EXPECT_EQ(client.process.wait(), 0);
}

// A line of tiny values within the line limit is refused without building them: what it costs
// the server stays a small multiple of the line (a tree of it would cost some twenty times it).
TEST(HostileStdin, ALineOfTinyValuesCostsASmallMultipleOfItself) {
  McpClient client;
  EXPECT_EQ(client.request("ping")["result"], json::object());
  const long before = peak_rss_kb(client.process.pid());
  ASSERT_GT(before, 0);
  std::string line = R"({"jsonrpc":"2.0","id":"big","method":"tools/call","params":{"name":"toggle_fullscreen","arguments":{"x":[{})";
  const std::size_t line_limit = 4 * 1024 * 1024;
  while (line.size() < line_limit - 16) line += ",{}";
  line += "]}}}";
  client.process.send(line);
  EXPECT_EQ(client.request("ping")["result"], json::object());
  ASSERT_EQ(client.seen.size(), 1u);
  EXPECT_EQ(client.seen[0].dump(), R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: too many values"}})");
  EXPECT_MEMORY_BELOW(peak_rss_kb(client.process.pid()) - before, 4 * 4 * 1024 + kMemoryNoiseKb);
  client.process.close_stdin();
  EXPECT_EQ(client.process.wait(), 0);
}

// Calls of tools that do not exist, with names of almost 4 MiB, are answered and forgotten: the
// list of recent calls holds only calls of tools the client has, and what the server keeps does
// not grow with them.
TEST(HostileStdin, MadeUpToolNamesAreNotKept) {
  McpClient client({.args = {"--tools", "all"}, .env = {{"KAVRO_STATS", "off"}}});
  client.request("initialize", {{"protocolVersion", "2025-06-18"},
                                {"capabilities", {{"extensions", {{"io.modelcontextprotocol/ui",
                                                                   {{"mimeTypes", {"text/html;profile=mcp-app"}}}}}}}},
                                {"clientInfo", {{"name", "test"}, {"version", "0"}}}});
  EXPECT_EQ(client.call_text("get_simulator_output").rfind("No simulator output: ", 0), 0u);
  const long idle = rss_kb(client.process.pid());
  ASSERT_GT(idle, 0);
  // (Under the sanitizers, which measure no memory, a few calls show the answers and the list.)
  for (int i = 0; i < (kSanitized ? 3 : 12); ++i) {
    std::string name(4 * 1024 * 1024 - 200, 'n');
    name[i] = '\n';
    const json answer = client.call(name);
    EXPECT_EQ(answer["isError"], true);
  }
  // The view's own list: the one real call.
  const json listed = json::parse(client.call_text("view_activity"));
  ASSERT_EQ(listed["calls"].size(), 1u) << listed.dump().substr(0, 300);
  EXPECT_EQ(listed["calls"][0]["tool"], "get_simulator_output");
  // (What the calls took is given back a moment after each.) Keeping the names would hold 48 MiB;
  // a loaded machine leaves some of the heap's freed pages behind for a while, hence the margin.
  wait_until([&] { return rss_kb(client.process.pid()) - idle < 8 * 1024; }, 3s);
  EXPECT_MEMORY_BELOW(rss_kb(client.process.pid()) - idle, 16 * 1024 + kMemoryNoiseKb)
      << "12 made-up names of 4 MiB (each was kept before: 6 to 135 MB after 20)";
  client.process.close_stdin();
  EXPECT_EQ(client.process.wait(), 0);
}

TEST(HostileStdin, IdsOfEveryKindAndABurstOfTenThousand) {
  McpClient client;
  const std::vector<std::pair<std::string, std::string>> ids = {
      {"0", R"("id":0)"}, {"-7", R"("id":-7)"}, {"\"s\"", R"("id":"s")"}, {"\"\"", R"("id":"")"},
      {"18446744073709551615", R"("id":18446744073709551615)"}};
  for (const auto& [raw, echoed] : ids) {
    client.process.send(R"({"jsonrpc":"2.0","id":)" + raw + R"(,"method":"ping"})");
    EXPECT_EQ(*client.process.read_line(), R"({"jsonrpc":"2.0",)" + echoed + R"(,"result":{}})");
  }
  for (const char* unreadable : {"1.5", "true", "null", "[1]", "{\"a\":1}"}) {
    client.process.send(R"({"jsonrpc":"2.0","id":)" + std::string(unreadable) + R"(,"method":"ping"})");
    EXPECT_EQ(*client.process.read_line(), R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request"}})");
  }
  // Ten thousand requests in one write, while the client does not read for a while.
  std::string burst;
  for (int i = 0; i < 10000; ++i) burst += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})" + "\n";
  client.process.send_raw(burst);
  std::this_thread::sleep_for(500ms);
  std::set<int> answered;
  for (int i = 0; i < 10000; ++i) {
    auto line = client.process.read_line(20s);
    ASSERT_TRUE(line);
    answered.insert(json::parse(*line)["id"].get<int>());
  }
  EXPECT_EQ(answered.size(), 10000u);
}

}  // namespace
}  // namespace kavro::test
