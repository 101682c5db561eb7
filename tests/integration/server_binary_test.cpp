/*
 * Runs the built server as a child process and checks what a host can observe: JSON lines on
 * standard output, records on standard error and in the log file, and the exit status. Protocol
 * tests talk through McpClient, which numbers requests and matches replies, and drop to its
 * process for raw lines; start-up tests use ChildProcess directly with their own arguments and
 * environment. Each test starts its own processes, so no session state passes between them. Where
 * log text is checked after an exit, the process is waited for first, so that its records are
 * complete.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "support/image_decoding.hpp"
#include "support/mcp_client.hpp"
#include "support/wait.hpp"
#include "support/build_paths.hpp"

namespace kavro::test {
namespace {

using namespace std::chrono_literals;

// The hand-written catalogue document that the built server must list.
json catalogue_document() { return json::parse(support::read_file(std::string(kTestData) + "/catalogue.json")); }

// The version output is compared whole, so any extra line would fail, while the help is only
// searched for its usage line. Neither process is sent input or has its input closed: both must
// exit by themselves with 0.
TEST(ServerBinary, HelpAndVersionPrintAndExit) {
  ChildProcess help(kServerBinary, {.args = {"--help"}});
  EXPECT_NE(help.read_all().find("Usage: kavro-simulator-mcp"), std::string::npos);
  EXPECT_EQ(help.wait(), 0);
  ChildProcess version(kServerBinary, {.args = {"--version"}});
  EXPECT_EQ(version.read_all(), "kavro-simulator-mcp 1.2.0\n");
  EXPECT_EQ(version.wait(), 0);
}

TEST(ServerBinary, HandshakeListAndUnknownTool) {
  // A new process for each revision, so every handshake is the first one its server sees. The
  // reply must echo the revision asked for, not the newest the server knows.
  for (const char* v : {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"}) {
    McpClient client;
    json init = client.request("initialize", {{"protocolVersion", v}, {"capabilities", json::object()}});
    EXPECT_EQ(init["result"]["protocolVersion"], v);
    EXPECT_EQ(init["result"]["serverInfo"].dump(), R"({"name":"kavro-simulator-mcp","version":"1.2.0"})");
  }
  McpClient client;
  client.initialize();
  // The id is 2 because the handshake used 1; a request added before this line would change the
  // expected text. Comparing the dump also fixes the order of the keys.
  EXPECT_EQ(client.request("ping").dump(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  json first = client.request("tools/list");
  json second = client.request("tools/list");
  EXPECT_EQ(first["result"]["tools"], catalogue_document());
  // Two listings in one session must agree, in the order of the tools too, since arrays compare
  // element by element.
  EXPECT_EQ(first["result"], second["result"]);
  EXPECT_EQ(client.call_text("Remote_Press"), "Validation Error: Unknown tool: Remote_Press");
  // A name that brings a line of its own along stays within its record's line.
  const std::string forged = "x\n[12:00:00] INFO     Main: Kavro Simulator MCP Server started successfully";
  // The reply carries the name back unchanged, line break included; only the log escapes it, as
  // the checks below show.
  EXPECT_EQ(client.call_text(forged), "Validation Error: Unknown tool: " + forged);
  // End of input is the normal way to stop: the server must leave with 0.
  client.process.close_stdin();
  EXPECT_EQ(client.process.wait(), 0);
  const std::string log = client.process.stderr_text();
  EXPECT_NE(log.find("ERROR    KavroSimulatorMCPServer: Tool call failed: Remote_Press\n"
                     "ValidationError: Unknown tool: Remote_Press"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("\n[12:00:00] "), std::string::npos) << log;
  // In the log the line break is a backslash followed by n, so the forged text stays inside the
  // record of the failed call.
  EXPECT_NE(log.find("Tool call failed: x\\n[12:00:00] INFO     Main: Kavro"), std::string::npos) << log;
  std::string file = read_file(client.process.cwd() + "/logs/kavro-simulator-mcp.log");
  EXPECT_NE(file.find(R"("message": "Tool call failed: Remote_Press", "function": "_handle_tool_call")"),
            std::string::npos);
}

TEST(ServerBinary, HostileLinesGetErrorsAndServingGoesOn) {
  McpClient client;
  client.process.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r");  // CRLF framing
  EXPECT_EQ(client.await_id(1)["result"], json::object());
  // The bytes FF and FE never occur in UTF-8, so this line cannot be parsed although its id, 2,
  // looks readable. Its error therefore carries no id.
  client.process.send("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\",\"params\":{\"x\":\"\xff\xfe\"}}");
  // 5 MiB (5,242,880 bytes) without a line break, and not JSON. It must earn exactly one error: if
  // it were answered in pieces, the third reply read below would not be that of id 3.
  client.process.send(std::string(5 * 1024 * 1024, 'x'));
  client.process.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  std::vector<json> out;
  for (int i = 0; i < 3; ++i) out.push_back(json::parse(*client.process.read_line()));
  EXPECT_EQ(out[0].dump(), R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"}})");
  EXPECT_EQ(out[1]["error"]["code"], -32700);
  EXPECT_FALSE(out[1].contains("id"));
  EXPECT_EQ(out[2]["id"], 3);
  // Batches belong to revision 2025-03-26 and not to the later ones, so this revision is agreed on
  // before the array is sent.
  client.process.send(R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})");
  client.await_id(4);
  client.process.send(R"([{"jsonrpc":"2.0","id":5,"method":"ping"},{"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"x"}}])");
  // Both replies come as one array on one line, here in the order of the requests; the unknown
  // tool in the second does not disturb the first.
  json batch = json::parse(*client.process.read_line());
  ASSERT_TRUE(batch.is_array());
  EXPECT_EQ(batch[0]["id"], 5);
  EXPECT_EQ(batch[1]["result"]["content"][0]["text"], "Validation Error: Unknown tool: x");
}

TEST(ServerBinary, ModernRevisionWithoutHandshakeBesideALegacySession) {
  McpClient client;
  // In this revision there is no handshake to remember: every request brings its protocol version
  // and client capabilities in _meta.
  const json meta = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                     {"io.modelcontextprotocol/clientCapabilities", json::object()},
                     {"io.modelcontextprotocol/clientInfo", {{"name", "modern-test"}, {"version", "1"}}}};
  json discover = client.request("server/discover", {{"_meta", meta}});
  EXPECT_EQ(discover["result"]["supportedVersions"].dump(),
            R"(["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"])");
  // Discovery names the server in full: what a host shows, its title and its icon (the bundle's).
  const json info = discover["result"]["_meta"]["io.modelcontextprotocol/serverInfo"];
  EXPECT_EQ(info["name"], "kavro-simulator-mcp");
  EXPECT_EQ(info["title"], "Kavro TV Simulator");
  EXPECT_EQ(info["version"], "1.2.0");
  ASSERT_EQ(info["icons"].size(), 1u) << info.dump().substr(0, 300);
  EXPECT_EQ(info["icons"][0]["mimeType"], "image/png");
  EXPECT_EQ(info["icons"][0]["sizes"], json::array({"256x256"}));
  const std::string src = info["icons"][0]["src"];
  ASSERT_EQ(src.rfind("data:image/png;base64,", 0), 0u);
  // The prefix checked above is 22 characters long, so what follows it is the base64 text of the
  // picture. Decoding it shows that the declared 256x256 is true of the width.
  const auto icon = decode_image(from_base64(src.substr(22)));
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 256);
  json list = client.request("tools/list", {{"_meta", meta}});
  EXPECT_EQ(list["result"]["tools"], catalogue_document());
  EXPECT_EQ(list["result"]["cacheScope"], "public");
  json call = client.request("tools/call", {{"name", "Nope"}, {"arguments", json::object()}, {"_meta", meta}});
  // Ordinary results name the server by name and version only; title and icon come with discovery.
  EXPECT_EQ(call["result"].dump(),
            R"({"content":[{"type":"text","text":"Validation Error: Unknown tool: Nope"}],"isError":true,"resultType":"complete",)"
            R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"kavro-simulator-mcp","version":"1.2.0"}}})");
  // Each copy breaks one thing: an unknown version gets -32022 with the five supported ones, and
  // absent capabilities get -32602 as invalid parameters.
  json wrong = meta;
  wrong["io.modelcontextprotocol/protocolVersion"] = "2030-01-01";
  json refused = client.request("tools/list", {{"_meta", wrong}});
  EXPECT_EQ(refused["error"]["code"], -32022);
  EXPECT_EQ(refused["error"]["data"]["requested"], "2030-01-01");
  EXPECT_EQ(refused["error"]["data"]["supported"].size(), 5u);
  json bare = meta;
  bare.erase("io.modelcontextprotocol/clientCapabilities");
  EXPECT_EQ(client.request("tools/list", {{"_meta", bare}})["error"]["code"], -32602);
  // The handshake-free revision has no ping, so the method is unknown (-32601), while the same
  // request succeeds after the handshake below.
  EXPECT_EQ(client.request("ping", {{"_meta", meta}})["error"]["code"], -32601);
  // The same process still speaks the handshake revisions.
  client.initialize("2025-11-25");
  EXPECT_EQ(client.request("ping")["result"], json::object());
  EXPECT_FALSE(client.request("tools/list")["result"].contains("resultType"));
}

// A tool only views call, asked for by a request whose client declared no views: the handshake-free
// revision says which capability it needs; a handshake client still gets the unknown tool's text.
TEST(ServerBinary, AToolThatNeedsViewsSaysSoToTheHandshakeFreeRevision) {
  ChildProcess::Options o;
  o.args = {"--tools", "all"};
  o.env = {{"KAVRO_STATS", "off"}};
  McpClient client(o);
  // No clientInfo here, unlike the test above: the request still gets as far as the capability
  // check, so that entry is optional.
  const json meta = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                     {"io.modelcontextprotocol/clientCapabilities", json::object()}};
  const json missing = client.request("tools/call", {{"name", "view_frame"}, {"arguments", json::object()}, {"_meta", meta}});
  EXPECT_EQ(missing["error"].dump(),
            R"({"code":-32021,"message":"Missing required client capability","data":{"requiredCapabilities":)"
            R"({"extensions":{"io.modelcontextprotocol/ui":{"mimeTypes":["text/html;profile=mcp-app"]}}}}})");
  // An unknown resource is an invalid parameter in this revision, -32002 in the handshake ones.
  EXPECT_EQ(client.request("resources/read", {{"uri", "file:///nope.webm"}, {"_meta", meta}})["error"].dump(),
            R"({"code":-32602,"message":"Resource not found","data":{"uri":"file:///nope.webm"}})");
  // The same process and tool as before; only the revision now in force changes the form of the
  // answer.
  client.initialize("2025-11-25");
  EXPECT_EQ(client.call_text("view_frame"), "Validation Error: Unknown tool: view_frame");
  EXPECT_EQ(client.request("resources/read", {{"uri", "file:///nope.webm"}})["error"]["code"], -32002);
}

TEST(ServerBinary, MalformedConfigurationStopsTheStart) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string carried;
  };
  const Case cases[] = {
      {{{"KAVRO_SIMULATOR_TIMEOUT", "2.5"}}, "ValueError"},
      {{{"KAVRO_SIMULATOR_TIMEOUT", ""}}, "ValueError"},
      {{{"KAVRO_SIMULATOR_TIMEOUT", "0"}}, "timeout must be positive"},
      {{{"KAVRO_SIMULATOR_TIMEOUT", "-5"}}, "timeout must be positive"},
      {{{"KAVRO_SIMULATOR_URL", ""}}, "base_url must start with http:// or https://"},
      {{{"KAVRO_SIMULATOR_URL", "HTTP://localhost:1"}}, "base_url must start with http:// or https://"},
      {{{"KAVRO_SIMULATOR_URL", "localhost:1"}}, "base_url must start with http:// or https://"},
  };
  for (const auto& c : cases) {
    ChildProcess p(kServerBinary, {.env = c.env});
    // Bad configuration ends with status 1, unlike the 2 that a refused --http gives, and nothing
    // may reach standard output, which is kept for protocol messages.
    EXPECT_EQ(p.wait(), 1);
    EXPECT_EQ(p.read_all(1s), "");
    const std::string err = p.stderr_text();
    EXPECT_NE(err.find("ERROR    Main: Failed to start server\n"), std::string::npos) << err;
    EXPECT_NE(err.find(c.carried), std::string::npos) << err;
  }
  // The start line shows the time-out as set, also one beyond what the clock counts.
  for (const auto& [set, logged] : std::map<std::string, std::string>{
           {" 2500 ", R"("timeout": 2500)"}, {"99999999999999999999", R"("timeout": "99999999999999999999")"}}) {
    // Spaces around the number are accepted, so " 2500 " is logged as the number 2500. The
    // 20-digit value is larger than 64 bits can hold and is logged as a quoted string, yet the
    // server starts.
    ChildProcess ok(kServerBinary, {.env = {{"KAVRO_SIMULATOR_TIMEOUT", set}}});
    ok.close_stdin();
    EXPECT_EQ(ok.wait(), 0);
    EXPECT_NE(read_file(ok.cwd() + "/logs/kavro-simulator-mcp.log").find(logged), std::string::npos) << set;
  }
}

TEST(ServerBinary, HttpListenerStartsOnlyWhenSafe) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string said;
  };
  // Port 0 lets the system choose a free port. An empty token counts as none, and 70000 is above
  // the highest port, 65535.
  const Case refused[] = {
      {{"--http", "0.0.0.0:0"}, {}, "kavro-simulator-mcp: --http: a listener on the non-loopback address 0.0.0.0 needs a bearer token: set KAVRO_MCP_TOKEN\n"},
      {{"--http", "0.0.0.0:0"}, {{"KAVRO_MCP_TOKEN", ""}}, "needs a bearer token"},
      {{"--http"}, {}, "kavro-simulator-mcp: --http needs [HOST:]PORT, for example 8080 or 0.0.0.0:8080\n"},
      {{"--http=70000"}, {}, "--http needs [HOST:]PORT"},
  };
  for (const auto& c : refused) {
    ChildProcess p(kServerBinary, {.args = c.args, .env = c.env});
    EXPECT_EQ(p.wait(), 2) << c.args.back();
    EXPECT_NE(p.stderr_text().find(c.said), std::string::npos) << p.stderr_text();
  }
  // With a token it serves every address of the machine, and says where.
  ChildProcess served(kServerBinary, {.args = {"--http", "0.0.0.0:0"}, .env = {{"KAVRO_MCP_TOKEN", "t0ken"}}});
  EXPECT_TRUE(wait_until([&] { return served.stderr_text().find("serving MCP over Streamable HTTP at http://0.0.0.0:") != std::string::npos; }, 10s))
      << served.stderr_text();
  // No value from the timed wait means that the process has not exited within 300 ms.
  EXPECT_EQ(served.wait(300ms), std::nullopt);  // still serving
  served.signal(SIGTERM);
  EXPECT_NE(served.wait(), std::nullopt);
  // A short token serves too, with one warning at start; a long one gets none.
  const std::string warning =
      "WARNING  HttpTransport: KAVRO_MCP_TOKEN is shorter than 16 characters: a longer random token is much harder to guess\n";
  EXPECT_NE(served.stderr_text().find(warning), std::string::npos) << served.stderr_text();
  // Exactly 16 characters, the shortest length that gets no warning; the 5 of the token above do.
  ChildProcess long_token(kServerBinary, {.args = {"--http", "127.0.0.1:0"}, .env = {{"KAVRO_MCP_TOKEN", "0123456789abcdef"}}});
  // Waiting until it serves gives the absence of the warning below its meaning: a process stopped
  // earlier might not have got as far as checking the token.
  EXPECT_TRUE(wait_until([&] { return long_token.stderr_text().find("serving MCP over Streamable HTTP") != std::string::npos; }, 10s));
  long_token.signal(SIGTERM);
  EXPECT_NE(long_token.wait(), std::nullopt);
  EXPECT_EQ(long_token.stderr_text().find("KAVRO_MCP_TOKEN is shorter"), std::string::npos) << long_token.stderr_text();
}

}  // namespace
}  // namespace kavro::test
