// The full tool set (--tools all): the screen tools through the built binary against the stub
// simulator, and the catalogue with its annotations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "stub_simulator.hpp"
#include "support/build_paths.hpp"
#include "server/tool_table.hpp"
#include "integration/screenshots_fixture.hpp"
#include "support/mcp_client.hpp"

namespace kavro::test {
namespace {

const std::string kUnreachable =
    "Connection Error: Unable to connect to Kavro Simulator. Please ensure the simulator is running "
    "and accessible at the configured URL.";

// The set is chosen either by argument or by variable, never both, so a test can show that each
// way is enough alone. The variable is given in capitals, which also checks that its case does not
// matter.
ChildProcess::Options full_set(const std::string& url, bool by_option = true) {
  ChildProcess::Options o;
  o.env["KAVRO_SIMULATOR_URL"] = url;
  if (by_option) o.args = {"--tools", "all"};
  else o.env["KAVRO_MCP_TOOLS"] = "ALL";
  return o;
}

// The order of the entries counts: the catalogue test compares them with the server's list index
// by index.
json standard_catalogue() { return json::parse(read_file(std::string(kTestData) + "/catalogue.json")); }

// The standard 21 tools come first and unchanged but for their annotations; the screen tools
// and the recording tools follow, then the live view's (to a client without views, show_simulator alone); every tool says
// what a host may assume of it.
TEST(ScreenTools, TheFullSetAddsTheScreenToolsAndAnnotatesEveryTool) {
  // One pass with the option and one with the variable: both must give the same catalogue.
  for (const bool by_option : {true, false}) {
    stub::StubSimulator stub;
    McpClient client(full_set(stub.url(), by_option));
    client.initialize();
    json tools = client.request("tools/list")["result"]["tools"];
    const json standard = standard_catalogue();
    // In the order the server must list them, straight after the standard tools.
    const std::vector<std::string> added = {"take_screenshot", "press_keys",     "get_simulator_output", "read_screen_text",
                                            "start_recording", "stop_recording", "show_simulator"};
    // Fatal on purpose: the checks below index into the list by these sizes, and would read past
    // its end if it were shorter.
    ASSERT_EQ(tools.size(), standard.size() + added.size()) << tools.dump();
    for (std::size_t i = 0; i < added.size(); ++i) EXPECT_EQ(tools[standard.size() + i]["name"], added[i]);
    // The answers a client may use as data declare their shape.
    const std::set<std::string> with_output = {"take_screenshot", "press_keys", "read_screen_text", "stop_recording"};
    // Keyed by name, so the checks after the loop do not depend on a tool's position.
    std::map<std::string, json> hints;
    for (std::size_t i = 0; i < tools.size(); ++i) {
      // A copy, since the annotations are erased from it further down.
      json tool = tools[i];
      hints[tool["name"]] = tool["annotations"];
      // Checked both ways: a tool in the set must declare a schema, and a tool outside it must
      // not.
      EXPECT_EQ(tool.contains("outputSchema"), with_output.count(tool["name"]) == 1) << tool["name"];
      if (tool.contains("outputSchema")) {
        EXPECT_EQ(tool["outputSchema"]["type"], "object") << tool["name"];
      }
      EXPECT_EQ(tool["annotations"]["openWorldHint"], false) << tool["name"];
      EXPECT_TRUE(tool["annotations"]["title"].is_string()) << tool["name"];
      if (i < standard.size()) {
        // The stored catalogue has no annotations. Once they are gone the entire entry must match,
        // descriptions and input schemas included.
        tool.erase("annotations");
        EXPECT_EQ(tool, standard[i]);
      }
    }
    // Compared as text, so the order of the keys counts as well as their values. A tool that only
    // reads carries no destructive or idempotent hint.
    EXPECT_EQ(hints["list_apps"].dump(), R"({"title":"List installed apps","readOnlyHint":true,"openWorldHint":false})");
    EXPECT_EQ(hints["uninstall_app"].dump(),
              R"({"title":"Uninstall an app","readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":false})");
    // Setting the same scale twice ends where setting it once does; toggling twice does not, hence
    // the opposite hint for toggle_fullscreen.
    EXPECT_EQ(hints["set_scale"]["idempotentHint"], true);
    EXPECT_EQ(hints["set_scale"]["destructiveHint"], false);
    EXPECT_EQ(hints["toggle_fullscreen"]["idempotentHint"], false);
    EXPECT_EQ(hints["stop_simulator"]["destructiveHint"], true);
    EXPECT_EQ(hints["start_recording"]["readOnlyHint"], false);
    for (const char* looks : {"get_remote_keys", "get_remote_ui_status", "get_app_status", "get_simulator_info",
                              "get_display_info", "take_screenshot", "get_simulator_output", "read_screen_text"})
      EXPECT_EQ(hints[looks]["readOnlyHint"], true) << looks;
    // End of input is the normal way to end the server, and it must exit with 0.
    client.process.close_stdin();
    EXPECT_EQ(client.process.wait(), 0);
  }
}

// A switch that is given no true or false is refused by its own name.
TEST(ScreenTools, AFlagIsRefusedByItsOwnName) {
  stub::StubSimulator stub;
  McpClient client(full_set(stub.url()));
  client.initialize();
  // The other arguments in each row are valid, so the flag alone can cause the refusal. The number
  // 1 is refused too: it does not pass for true.
  for (const auto& [tool, arguments, text] : std::vector<std::tuple<std::string, json, std::string>>{
           {"take_screenshot", {{"wait_until_still", "yes"}}, "wait_until_still must be true or false"},
           {"press_keys", {{"keys", {"up"}}, {"screenshot", "yes"}}, "screenshot must be true or false"},
           {"press_keys", {{"keys", {"up"}}, {"read", 1}}, "read must be true or false"},
           {"start_recording", {{"captions", "yes"}}, "captions must be true or false"}})
    EXPECT_EQ(client.call_text(tool, arguments), "Validation Error: " + text) << tool;
}

// The tools only the live view calls refuse a whole number outside its range by the argument's
// own name.
TEST(ScreenTools, TheViewsToolsNameTheirArguments) {
  stub::StubSimulator stub;
  McpClient client(full_set(stub.url(), true));
  // Written out instead of calling client.initialize(), so that the request can declare the view
  // extension and its MIME type.
  client.request("initialize", {{"protocolVersion", "2025-11-25"},
                                {"capabilities", {{"extensions", {{"io.modelcontextprotocol/ui",
                                                                   {{"mimeTypes", {"text/html;profile=mcp-app"}}}}}}}},
                                {"clientInfo", {{"name", "view"}, {"version", "0"}}}});
  // One below the lower limit of 64.
  EXPECT_EQ(client.call_text("view_frame", {{"width", 63}}), "Validation Error: Width must be an integer between 64 and 7680");
  // The upper limit in the message is 2^53 - 1, the largest whole number up to which a JavaScript
  // number is exact.
  EXPECT_EQ(client.call_text("view_activity", {{"since", -1}}),
            "Validation Error: Sequence number must be between 0 and 9007199254740991");
}

TEST(ScreenTools, AWrongToolSetIsRefusedAtStart) {
  // A bare ChildProcess instead of an McpClient: the server exits before any message could be
  // exchanged. What counts is exit code 2 and the exact line on stderr.
  ChildProcess option(McpClient::server_binary(), {.args = {"--tools", "some"}});
  EXPECT_EQ(option.wait(), 2);
  EXPECT_EQ(option.stderr_text(), "kavro-simulator-mcp: --tools takes standard or all\n");
  // The message names the variable, not the option, so the user can tell which setting to correct.
  ChildProcess variable(McpClient::server_binary(), {.env = {{"KAVRO_MCP_TOOLS", "every"}}});
  EXPECT_EQ(variable.wait(), 2);
  EXPECT_EQ(variable.stderr_text(), "kavro-simulator-mcp: KAVRO_MCP_TOOLS takes standard or all (or true or false)\n");
}

// A host's settings form gives a switch as true or false (the desktop bundle's screen tools).
TEST(ScreenTools, TheVariableTakesASwitchToo) {
  // The full count comes from the tool table linked into this test and the standard one from the
  // stored catalogue, so no number has to be kept up here.
  for (const auto& [word, count] : std::vector<std::pair<std::string, std::size_t>>{
           {"true", tool_definitions(ToolSet::All).size()},
           {"FALSE", standard_catalogue().size()},
           {"", standard_catalogue().size()}}) {
    McpClient client({.env = {{"KAVRO_MCP_TOOLS", word}, {"KAVRO_STATS", "off"}}});
    client.initialize();
    EXPECT_EQ(client.request("tools/list")["result"]["tools"].size(), count) << word;
  }
}

// A server with the full tool set, initialized and ready, whose key presses end up in the stub's
// request log.
class KeySequences : public ::testing::Test {
 protected:
  KeySequences() : root(make_temp_dir()), client(options()) { client.initialize(); }
  ~KeySequences() override {
    // The error code overload does not throw when something cannot be deleted, as a destructor
    // must not. The server is still running here: members are destroyed after this body.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  // The process search finds no other test's simulator: the server knows of none.
  ChildProcess::Options options() {
    ChildProcess::Options o = full_set(stub.url());
    o.env.merge(kScreenshotPlatform.stand_ins(root));
    return o;
  }
  // The keys in the order the stub received them. The answer is not looked at, so a press that the
  // stub refused is listed as well.
  std::vector<std::string> pressed() {
    std::vector<std::string> keys;
    for (const auto& r : stub.state().requests())
      if (r.target == "/remote/press") keys.push_back(json::parse(*r.body)["key"]);
    return keys;
  }
  // The order of these three matters: the client's initializer calls options(), which reads stub
  // and root, so both must be built first. On the way out the client goes before the stub it talks
  // to.
  stub::StubSimulator stub;
  std::string root;
  McpClient client;
};

// (The server started no simulator here: what the keys changed is not known.)
const std::string kUnseen =
    "\nWhat changed on the screen is not known: The simulator is not running: start it with start_simulator, then "
    "take the screenshot.";

TEST_F(KeySequences, PressInOrderWithProgressPerKey) {
  // Sent as a raw request because the progress token has to travel in _meta, beside the arguments.
  json response = client.request("tools/call", {{"name", "press_keys"},
                                                {"arguments", {{"keys", {"right", "right", "enter"}}, {"delay_ms", 20}}},
                                                {"_meta", {{"progressToken", "k"}}}});
  // No duration was given, so the 100ms is the default; the 20ms is the delay asked for.
  EXPECT_EQ(response["result"]["content"].dump(),
            json::array({{{"type", "text"}, {"text", "Pressed 3 keys: right, right, enter (100ms each, 20ms apart)" + kUnseen}}})
                .dump());
  EXPECT_EQ(response["result"]["structuredContent"]["pressed"], 3);
  EXPECT_FALSE(response["result"].contains("isError"));
  EXPECT_EQ(pressed(), (std::vector<std::string>{"right", "right", "enter"}));
  std::vector<json> progress;
  // client.seen also holds other messages, so only the progress notifications are picked out: one
  // for each key, counted from 1, which makes the third read 3 of 3.
  for (const auto& m : client.seen)
    if (m.value("method", "") == "notifications/progress") progress.push_back(m["params"]);
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[2].dump(), R"({"progressToken":"k","progress":3,"total":3})");
  EXPECT_EQ(client.call_text("press_keys", {{"keys", {"back"}}, {"delay_ms", 0}, {"duration", 250}}),
            "Pressed 1 key: back (250ms each, 0ms apart)" + kUnseen);
}

TEST_F(KeySequences, ArgumentsAreCheckedBeforeAnyKey) {
  // Positions in the messages count from 1: in up, sideways the wrong key has index 1 and is
  // reported as Key 2. The list of 51 keys is one over the limit.
  const struct {
    json arguments;
    std::string text;
  } cases[] = {
      {json::object(), "Validation Error: Keys must be a list of 1 to 50 remote keys"},
      {{{"keys", json::array()}}, "Validation Error: Keys must be a list of 1 to 50 remote keys"},
      {{{"keys", "right"}}, "Validation Error: Keys must be a list of 1 to 50 remote keys"},
      {{{"keys", json(std::vector<std::string>(51, "up"))}}, "Validation Error: Keys must be a list of 1 to 50 remote keys"},
      {{{"keys", {"up", "sideways"}}}, "Validation Error: Key 2: Invalid remote key: sideways. Supported keys: "},
      {{{"keys", {"up", 7}}}, "Validation Error: Key 2: Remote key must be a string"},
      {{{"keys", {"up"}}, {"delay_ms", -1}}, "Validation Error: Delay must be between 0 and 10000 milliseconds"},
      {{{"keys", {"up"}}, {"duration", 5}}, "Validation Error: Duration must be between 10 and 5000 milliseconds"},
  };
  for (const auto& c : cases) {
    const json result = client.call("press_keys", c.arguments);
    // Only the beginning is compared, because the message for an unknown key goes on to list the
    // supported ones.
    EXPECT_EQ(result["content"][0]["text"].get<std::string>().substr(0, c.text.size()), c.text) << c.arguments.dump();
    EXPECT_EQ(result["isError"], true);
  }
  // Some of the lists begin with a valid up, yet not even that was sent: the whole call is checked
  // before the first press.
  EXPECT_TRUE(pressed().empty());
}

TEST_F(KeySequences, AFailingKeyStopsTheSequenceAndSaysWhere) {
  // Shows the default delay of 300ms, and leaves left as the first entry in the log checked below.
  EXPECT_EQ(client.call_text("press_keys", {{"keys", {"left"}}}), "Pressed 1 key: left (100ms each, 300ms apart)" + kUnseen);
  stub::Scripted refuse;
  refuse.status = 500;
  refuse.body = R"({"message":"Remote busy"})";
  // Only one press is refused. If the server went on after the failure, enter and back would
  // succeed and show up in pressed().
  refuse.times = 1;
  stub.state().script("POST", "/remote/press", refuse);
  const json result = client.call("press_keys", {{"keys", {"down", "enter", "back"}}, {"delay_ms", 0}});
  // The count is of keys that went through, while the key number is the position of the one that
  // failed, counted from 1.
  EXPECT_EQ(result["content"][0]["text"], "Pressed 0 of 3 keys; key 1 (down) failed: API Error (500): Remote busy");
  EXPECT_EQ(result["isError"], true);
  EXPECT_EQ(pressed(), (std::vector<std::string>{"left", "down"}));  // enter and back never went out

  // A second server, pointed at a loopback port where nothing is expected to listen, so the
  // failure is in the connection and not an API answer.
  McpClient nobody(full_set("http://127.0.0.1:9"));
  nobody.initialize();
  EXPECT_EQ(nobody.call("press_keys", {{"keys", {"up"}}})["content"][0]["text"],
            "Pressed 0 of 1 keys; key 1 (up) failed: " + kUnreachable);
}

// The last lines of what the simulator wrote, with a plain word when it wrote nothing.
TEST(ScreenTools, SimulatorOutputShowsTheLastLines) {
  stub::StubSimulator stub;
  McpClient client(full_set(stub.url()));
  client.initialize();
  const std::string text = client.call_text("get_simulator_output");
  EXPECT_EQ(text.rfind("No simulator output: logs/simulator-output.log does not exist.", 0), 0u) << text;
  // The server names the log relative to its working directory, so the test writes it under that
  // directory.
  const std::string file = client.process.cwd() + "/logs/simulator-output.log";
  std::filesystem::create_directories(client.process.cwd() + "/logs");
  // Opening the stream creates the file with nothing in it, a case that is answered differently
  // from a missing file.
  std::ofstream(file).flush();
  EXPECT_EQ(client.call_text("get_simulator_output"),
            "The simulator has written no output yet (logs/simulator-output.log is empty).");
  // Binary mode keeps the line ends exactly as written on every platform. The temporary stream
  // closes at the end of the statement, so the bytes are in the file before the next call.
  std::ofstream(file, std::ios::binary) << "one\r\ntwo\nthree\r\n";  // both line ends
  // The carriage return after three is dropped, and the final line end does not count as a fourth,
  // empty line: the last 2 are two and three.
  EXPECT_EQ(client.call_text("get_simulator_output", {{"lines", 2}}),
            "Last 2 lines of the simulator's output (logs/simulator-output.log):\n\ntwo\nthree");
  // With no limit given all three lines fit, and the heading states how many are shown, not the
  // default limit.
  EXPECT_EQ(client.call_text("get_simulator_output"),
            "Last 3 lines of the simulator's output (logs/simulator-output.log):\n\none\ntwo\nthree");
  EXPECT_EQ(client.call_text("get_simulator_output", {{"lines", 1}}),
            "Last 1 line of the simulator's output (logs/simulator-output.log):\n\nthree");
  EXPECT_EQ(client.call("get_simulator_output", {{"lines", 0}})["content"][0]["text"],
            "Validation Error: Lines must be between 1 and 1000");
}

}  // namespace
}  // namespace kavro::test
