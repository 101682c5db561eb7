// Every API tool through the built binary, against the stub simulator.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "stub_simulator.hpp"
#include "support/mcp_client.hpp"
#include "support/wait.hpp"

namespace kavro::test {
namespace {

using namespace std::chrono_literals;

// Compared whole, not by prefix, for every tool in the no-simulator test except
// get_simulator_info, which words its own failure.
const std::string kNotRunning =
    "Connection Error: Unable to connect to Kavro Simulator. Please ensure the simulator is running "
    "and accessible at the configured URL.";

// GoogleTest builds a new fixture object for each test, so every test starts its own stub
// simulator and its own server process. Requests recorded by one test are therefore not counted in
// another.
class Tools : public ::testing::Test {
 protected:
  // The server process learns the stub's address from its environment, so the stub must already
  // have a URL when the client is built. The MCP handshake runs here so that test bodies can call
  // tools at once.
  Tools() : client(options(stub.url())) { client.initialize(); }

  // Static because the constructor calls it in the initializer list, before client exists.
  static ChildProcess::Options options(const std::string& url) {
    ChildProcess::Options o;
    o.env["KAVRO_SIMULATOR_URL"] = url;
    return o;
  }
  // Sets the stub's answer for one method and path. The tests call it before the tool call that
  // should receive that answer. The content type keeps its default, so a test that needs another
  // one fills in a Scripted itself.
  void script(const std::string& method, const std::string& path, std::string body, int status = 200) {
    stub::Scripted s;
    s.status = status;
    s.body = std::move(body);
    stub.state().script(method, path, s);
  }
  // Returns a vector by value, so a result kept in a variable, such as sent, is a snapshot that
  // later calls do not extend.
  std::vector<stub::RecordedRequest> requests() { return stub.state().requests(); }

  // Must stay declared before client. Members are built in this order, and client's initializer
  // reads stub.url(). They are destroyed in reverse, so the client goes away while the stub still
  // exists.
  stub::StubSimulator stub;
  McpClient client;
};

// One call and the exact text it must give, for failures as well as successes.
struct Case {
  std::string tool;
  json arguments;
  std::string text;
};

// Runs the calls one after another on the same server, so simulator state set by one row is
// visible to the later rows. A mismatch is reported with the tool and its arguments, and the
// remaining rows still run.
void expect_texts(McpClient& client, const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(client.call_text(c.tool, c.arguments), c.text) << c.tool << " " << c.arguments.dump();
}

// Covers a default duration, a fractional number and a numeric string with spaces. The string is
// accepted, but both the reply and the request keep it exactly as given, spaces included.
TEST_F(Tools, RemoteKeysAndRemoteUi) {
  std::string all_keys;
  expect_texts(client, {
      {"remote_press", {{"key", "enter"}}, "Successfully pressed key: enter (Enter/OK button) for 100ms"},
      {"remote_press", {{"key", "rewind_"}, {"duration", 150.5}},
       "Successfully pressed key: rewind_ (Rewind skip button) for 150.5ms"},
      {"remote_press", {{"key", "0"}, {"duration", " 300 "}}, "Successfully pressed key: 0 (Number button 0) for  300 ms"},
      {"get_remote_ui_status", json::object(),
       "Remote Control Information:\nCurrent Type: Basic Remote (basic)\nVisibility: Visible\n\nSupported Types:\n"
       "  - Basic Remote (basic): Standard TV remote with essential buttons\n"
       "  - Smart Remote 2016 (smart2016): Advanced smart remote with touchpad\n"
       "  - Smart Signage Remote (smartsignage): Remote for digital signage applications\n"
       "  - Hotel Remote (hotel): Simplified remote for hotel TV environments"},
  });
  // Four calls must make four requests. The count is asserted because the indexing below would
  // otherwise run past the end.
  auto sent = requests();
  ASSERT_EQ(sent.size(), 4u);
  // The call gave no duration, so the 100 in the body was filled in by the server.
  EXPECT_EQ(sent[0].body, R"({"key":"enter","duration":100})");
  EXPECT_EQ(sent[1].body, R"({"key":"rewind_","duration":150.5})");
  // The duration stays a JSON string here and is not converted to the number 300.
  EXPECT_EQ(sent[2].body, R"({"key":"0","duration":" 300 "})");

  const std::string stub_keys = client.call_text("get_remote_keys");
  // rfind with position 0 can match only at the very start, so a result of 0 means the text has
  // this prefix. The same idiom is used for the other prefix checks below.
  EXPECT_EQ(stub_keys.rfind("Supported Remote Control Keys (44 total):\n\npower (Power button - Turn TV on/off)\n", 0), 0u);
  // Comparing the tail proves both that ff_ comes last and that no newline follows it.
  const std::string last = "\nff_ (Fast forward skip button)";
  EXPECT_EQ(stub_keys.substr(stub_keys.size() - last.size()), last);
  // The descriptions x and y must not appear in the reply. A known key such as power gets the
  // server's own wording, and an unknown one such as zap gets a generic phrase.
  script("GET", "/remote/keys",
         R"({"keys":[{"name":"power","id":"K","code":1,"description":"x"},{"name":"zap","id":"Z","code":2,"description":"y"}],"totalKeys":2})");
  EXPECT_EQ(client.call_text("get_remote_keys"),
            "Supported Remote Control Keys (2 total):\n\npower (Power button - Turn TV on/off)\nzap (Remote control button)");
  // An answer without keys or totalKeys is read as an empty list, not as an error.
  script("GET", "/remote/keys", "{}");
  EXPECT_EQ(client.call_text("get_remote_keys"), "Supported Remote Control Keys (0 total):\n\n");
  // With no supported types the text ends right after the heading, without a trailing newline.
  // This also covers the Hidden wording.
  script("GET", "/remotecontrol/info",
         R"({"remoteControl":{"currentType":2,"currentTypeName":"Hotel","currentTypeKey":"hotel","visible":false,"supportedTypes":[]}})");
  EXPECT_EQ(client.call_text("get_remote_ui_status"),
            "Remote Control Information:\nCurrent Type: Hotel (hotel)\nVisibility: Hidden\n\nSupported Types:");
}

// Bad arguments must be refused inside the server, before the simulator is contacted. Several rows
// also fix which check comes first or what a missing argument counts as.
TEST_F(Tools, ValidationFailuresSendNothing) {
  std::string keys;
  // The order is part of the expected message, since the joined list is compared literally. The 44
  // names match the total that get_remote_keys reports for the stub.
  for (const char* k : {"power", "source", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "minus", "prech",
                        "volumeup", "volumedown", "mute", "channelup", "channeldown", "chlist", "menu", "search",
                        "back", "home", "tools", "info", "exit", "up", "left", "enter", "right", "down", "red",
                        "green", "yellow", "cyan", "rewind", "ff", "record", "play", "pause", "stop", "rewind_", "ff_"})
    keys += (keys.empty() ? "" : ", ") + std::string(k);
  // The first row breaks both rules, an unknown key and a duration below 10, and only the key is
  // reported, so the key is checked first. Likewise the .zip path does not exist, yet the
  // extension is what gets reported. A missing key or orientation is shown as an empty value. The
  // string "100.0" is refused although the number 150.5 passes in the test above.
  expect_texts(client, {
      {"remote_press", {{"key", "nope"}, {"duration", 1}}, "Validation Error: Invalid remote key: nope. Supported keys: " + keys},
      {"remote_press", json::object(), "Validation Error: Invalid remote key: . Supported keys: " + keys},
      {"remote_press", {{"key", "enter"}, {"duration", "100.0"}}, "Validation Error: Duration must be an integer"},
      {"remote_press", {{"key", "enter"}, {"duration", 5001}}, "Validation Error: Duration must be between 10 and 5000 milliseconds"},
      {"install_app", {{"path", "/no/such/app.zip"}},
       "Validation Error: Invalid file extension: .zip. Supported extensions: .wgt, .html, .htm"},
      {"install_app", json::object(), "Validation Error: Application path cannot be empty"},
      {"uninstall_app", {{"appId", "ab"}}, "Validation Error: Application ID too short. Minimum 3 characters"},
      {"get_app_status", json::object(), "Validation Error: Application ID cannot be empty"},
      {"launch_app", {{"appId", 5}}, "Validation Error: Application ID must be a string"},
      {"set_orientation", json::object(), "Validation Error: Invalid orientation: . Valid values: portrait, landscape"},
      {"set_scale", {{"scale", 0.3}}, "Validation Error: Invalid scale value: 0.3. Valid values: 1.0, 0.75, 0.5, 0.25"},
      {"set_scale", {{"scale", "big"}}, "Validation Error: Scale must be a number"},
      {"set_resolution", {{"resolution", "1920x1080"}},
       "Validation Error: Invalid resolution: 1920x1080. Valid values: 1920*1080, 3840*1080"},
      {"change_remote_type", {{"type", "tv"}},
       "Validation Error: Invalid remote type: tv. Valid types: basic, smart2016, smartsignage, hotel"},
  });
  // The handshake contacts the simulator no more than the refused calls do, so the list must be
  // completely empty.
  EXPECT_TRUE(requests().empty());
}

// Follows two packages through the stub's own application store, with nothing scripted, so each
// step depends on those before it.
TEST_F(Tools, ApplicationsLifecycle) {
  const std::string dir = make_temp_dir();
  std::filesystem::create_directories(dir + "/myapp");
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // install call names the path.
  std::ofstream(dir + "/myapp/index.html") << "<html></html>";
  std::ofstream(dir + "/pkg.wgt") << "zip";
  EXPECT_EQ(client.call_text("list_apps"), "No applications installed on the simulator.");
  EXPECT_EQ(client.call_text("install_app", {{"path", dir + "/myapp"}, {"type", "html"}}),
            "Application installation initiated successfully\nType: HTML Application - Unpackaged web application "
            "directory\nPath: " + dir + "/myapp\n\nNote: Installation is processing in the background. Use the "
            "list_apps tool to check completion status.");
  // A type the server does not know is not refused. It is labelled as unknown in the reply and
  // passed on unchanged, which the request body below confirms.
  EXPECT_EQ(client.call_text("install_app", {{"path", dir + "/pkg.wgt"}, {"type", "zip"}}),
            "Application installation initiated successfully\nType: Unknown application type\nPath: " + dir +
                "/pkg.wgt\n\nNote: Installation is processing in the background. Use the list_apps tool to check "
                "completion status.");
  EXPECT_EQ(requests().back().body, json({{"path", dir + "/pkg.wgt"}, {"type", "zip"}}).dump());
  // Installation is acknowledged before it has finished. Without this wait, taken from the stub's
  // own delay plus a margin, the list could still lack the new applications.
  std::this_thread::sleep_for(stub.state().install_delay + 100ms);
  const std::string list = client.call_text("list_apps");
  // The match stops after "Installed: " because the value that follows is not fixed by the test.
  EXPECT_NE(list.find("Application 1:\n  ID: com.kavro.myapp\n  Name: myapp\n  Version: 1.0.0\n  Type: HTML\n  Installed: "),
            std::string::npos) << list;
  EXPECT_NE(list.find("\n==================================================\nTotal: 2 application(s)"), std::string::npos);
  const std::string launched = client.call_text("launch_app", {{"appId", "com.kavro.myapp"}});
  EXPECT_EQ(launched, "Application launched successfully\nApp ID: com.kavro.myapp\nApp Name: myapp\nLaunch URL: " +
                          stub.url() + "/apps/com.kavro.myapp/index.html\nEntry File: index.html");
  // The padded ID is not trimmed. It passes the local checks, reaches the simulator and is refused
  // there, and both spaces show up in the message.
  EXPECT_EQ(client.call_text("uninstall_app", {{"appId", " com.kavro.myapp "}}),
            "Validation Error: Application not found:  com.kavro.myapp ");
  // Shows that the refusal above came after a request was sent, unlike the validation failures
  // that send nothing.
  EXPECT_EQ(requests().back().body, R"({"appId":" com.kavro.myapp "})");
  EXPECT_EQ(client.call_text("uninstall_app", {{"appId", "com.kavro.myapp"}}),
            "Application uninstall initiated successfully for: com.kavro.myapp\n\nNote: Uninstallation is "
            "processing in the background. Use the list_apps tool to check completion status.");
  // Launching and querying an absent application fail differently: the launch gives a validation
  // error, while the status query surfaces the HTTP status 404.
  EXPECT_EQ(client.call_text("launch_app", {{"appId", "com.kavro.nothere"}}),
            "Validation Error: Application not installed: com.kavro.nothere");
  EXPECT_EQ(client.call_text("get_app_status", {{"appId", "com.kavro.nothere"}}),
            "API Error (404): Application not found: com.kavro.nothere");
  // A failed EXPECT does not end the test, so the directory is removed in that case too.
  std::filesystem::remove_all(dir);
}

// Feeds the server answers with missing, null, empty or oddly typed members, to fix how each is
// turned into text.
TEST_F(Tools, ScriptedApplicationAnswers) {
  // Shared by the list and the status answer, so both must print the same fields. The lower-case
  // type wgt is shown as WGT.
  const std::string app =
      R"({"id":"com.a.b","name":"Demo","version":"2.1","type":"wgt","install_date":"2026-01-02","path":"/apps/demo.wgt"})";
  script("GET", "/app/list", R"({"apps":[)" + app + "]}");
  script("GET", "/app/status/com.a.b", R"({"app":)" + app + "}");
  // A null install_date is treated like an absent one and turns the whole reply into a value
  // error.
  script("GET", "/app/status/com.a.c",
         R"({"app":{"id":"com.a.c","name":"n","version":"1","type":"wgt","install_date":null,"path":"/p"}})");
  // Success without application details is still a success. The ID in the reply can come only from
  // the call's argument, and the other three fields read Unknown.
  script("POST", "/app/launch", R"({"success":true})");
  // An empty error is passed over in favour of message, so the reply says "Disk full" and not an
  // empty reason.
  script("POST", "/app/install", R"({"success":false,"error":"","message":"Disk full"})");
  // The number 0 counts as failure just as false does. With neither error nor message present, the
  // tool's default sentence is used.
  script("POST", "/app/uninstall", R"({"success":0})");
  const std::string rule(50, '=');
  expect_texts(client, {
      {"list_apps", json::object(),
       "Installed Applications:\n" + rule + "\nApplication 1:\n  ID: com.a.b\n  Name: Demo\n  Version: 2.1\n  Type: WGT\n"
       "  Installed: 2026-01-02\n  Path: /apps/demo.wgt\n" + rule + "\nTotal: 1 application(s)"},
      {"get_app_status", {{"appId", "com.a.b"}},
       "Application Status:\n  ID: com.a.b\n  Name: Demo\n  Version: 2.1\n  Type: WGT\n  Installed: 2026-01-02\n  Path: /apps/demo.wgt"},
      {"get_app_status", {{"appId", "com.a.c"}}, "Value Error: Missing required field: install_date"},
      {"launch_app", {{"appId", "com.a.b"}},
       "Application launched successfully\nApp ID: com.a.b\nApp Name: Unknown\nLaunch URL: Unknown\nEntry File: Unknown"},
      {"install_app", {{"path", "/new/app.wgt"}}, "Validation Error: Disk full"},
      {"uninstall_app", {{"appId", "com.a.b"}}, "Validation Error: Uninstallation failed"},
  });
  script("POST", "/app/install", R"({"success":false})");
  EXPECT_EQ(client.call_text("install_app", {{"path", "/new/app.wgt"}}), "Validation Error: Installation failed");
  // Without a success member the launch counts as failed, even with status 200, and message gives
  // the reason.
  script("POST", "/app/launch", R"({"message":"Not now"})", 200);
  EXPECT_EQ(client.call_text("launch_app", {{"appId", "com.a.b"}}), "Validation Error: Not now");
  // Closing stdin lets the server finish, and waiting for its exit ensures that stderr and the log
  // file are complete before they are read.
  client.process.close_stdin();
  client.process.wait();
  const std::string log = client.process.stderr_text();
  EXPECT_NE(log.find("ERROR    KavroSimulatorMCPServer: Failed to install app\nValidationError: Disk full"),
            std::string::npos) << log;
  // The log path is relative to the server's working directory, not to that of the test.
  const std::string file = read_file(client.process.cwd() + "/logs/kavro-simulator-mcp.log");
  // The match stops before the line number, which would change with unrelated edits to the server.
  // The next check picks up the rest of the record.
  EXPECT_NE(file.find(R"("message": "Failed to install app", "function": "_handle_install_app", "line": )"),
            std::string::npos);
  // The call gave no type, so the wgt logged here was supplied by the server.
  EXPECT_NE(file.find(R"("path": "/new/app.wgt", "app_type": "wgt", "error_type": "ValidationError", "error_message": "Disk full"})"),
            std::string::npos) << file;
}

// This tool does not use the common "API Error" wording. Its failure has a fixed prefix followed
// by the simulator's message, and missing members in a good answer get placeholders.
TEST_F(Tools, SimulatorInfoAnswersItsOwnFailure) {
  EXPECT_EQ(client.call_text("get_simulator_info"),
            "Simulator info dialog displayed successfully (same as right-click menu)\n\nAction: showSimulatorInfo\n"
            "Description: Simulator information dialog is now displayed");
  script("GET", "/simulator/info", "{}");
  EXPECT_EQ(client.call_text("get_simulator_info"),
            "Simulator info dialog displayed successfully (same as right-click menu)\n\nAction: Unknown\n"
            "Description: No description available");
  script("GET", "/simulator/info", R"({"message":"busy"})", 503);
  EXPECT_EQ(client.call_text("get_simulator_info"), "Failed to show simulator info dialog: busy");
}

// A failure's text is marked with isError: true; a success carries no isError member at all.
TEST_F(Tools, FailuresAreMarkedAndSuccessesAreNot) {
  // Makes the last row fail, since the stub answers get_simulator_info successfully by default.
  script("GET", "/simulator/info", R"({"message":"busy"})", 503);
  const struct {
    std::string tool;
    json arguments;
    bool failed;
  } cases[] = {
      {"set_scale", {{"scale", 0.5}}, false},
      {"list_apps", json::object(), false},
      {"set_scale", {{"scale", 0.3}}, true},            // validation
      {"no_such_tool", json::object(), true},           // unknown tool
      {"launch_app", {{"appId", "com.none.app"}}, true},  // refused by the simulator
      {"get_simulator_info", json::object(), true},     // its own failure text
  };
  for (const auto& c : cases) {
    // Uses call, not call_text, because the marker sits beside the content in the result and not
    // in the text.
    const json result = client.call(c.tool, c.arguments);
    // The default of false makes a missing marker fail the check. The success branch is stricter
    // than testing for false: even an explicit isError: false would fail it.
    if (c.failed) EXPECT_EQ(result.value("isError", false), true) << c.tool << " " << result.dump();
    else EXPECT_FALSE(result.contains("isError")) << c.tool << " " << result.dump();
  }
}

// The rows share one simulator, so get_display_info must report what the rows before it left
// behind: portrait, scale 0.75 and 3840*1080. Three toggles leave fullscreen enabled. The scale
// echoes keep the form of the input, so a missing scale shows 1.0x, the integer 1 shows 1x, and "
// 0.5" keeps its space.
TEST_F(Tools, DisplayAndWindow) {
  expect_texts(client, {
      {"set_orientation", {{"orientation", "portrait"}}, "Display orientation set to: portrait"},
      {"set_scale", json::object(), "Display scale set to: 1.0x (100%)"},
      {"set_scale", {{"scale", 0.25}}, "Display scale set to: 0.25x (25%)"},
      {"set_scale", {{"scale", 1}}, "Display scale set to: 1x (100%)"},
      {"set_scale", {{"scale", " 0.5"}}, "Display scale set to:  0.5x (50%)"},
      {"set_scale", {{"scale", 0.75}}, "Display scale set to: 0.75x (75%)"},
      {"set_resolution", json::object(), "Display resolution set to: 1920*1080"},
      {"set_resolution", {{"resolution", "3840*1080"}}, "Display resolution set to: 3840*1080"},
      {"toggle_fullscreen", json::object(), "Fullscreen mode toggled successfully"},
      {"toggle_fullscreen", json::object(), "Fullscreen mode toggled successfully"},
      {"toggle_fullscreen", json::object(), "Fullscreen mode toggled successfully"},
      {"get_display_info", json::object(),
       "Display Information:\nOrientation: portrait\nScale: 0.75x (75%)\nResolution: 3840*1080\nFullscreen: Enabled\n\n"
       "Device Information:\n  ID: kavro-tv-uw\n  Name: Kavro TV Ultra-wide\n  Screen: 3840x1080"},
      {"set_always_on_top", json::object(), "Always on top mode toggled successfully"},
      {"minimize_window", json::object(), "Window minimized successfully"},
      {"open_devtools", json::object(), "Developer tools opened successfully"},
      {"change_remote_type", json::object(), "Remote control type changed to: basic"},
      {"change_remote_type", {{"type", "smartsignage"}}, "Remote control type changed to: smartsignage"},
      {"toggle_remote_visibility", json::object(), "Remote control visibility toggled successfully"},
  });
  // Each request becomes one line of method, target and body. A dash stands for no body at all,
  // which keeps it distinct from an empty JSON object.
  std::vector<std::string> sent;
  for (const auto& r : requests()) sent.push_back(r.method + " " + r.target + " " + r.body.value_or("-"));
  // Which calls carry {} and which carry nothing is part of the contract, as is fullscreen being
  // toggled by GET. The scale bodies also keep 1.0, 1 and the string apart.
  const std::vector<std::string> expected = {
      R"(POST /display/orientation {"orientation":"portrait"})",
      R"(POST /display/scale {"scale":1.0})",
      R"(POST /display/scale {"scale":0.25})",
      R"(POST /display/scale {"scale":1})",
      R"(POST /display/scale {"scale":" 0.5"})",
      R"(POST /display/scale {"scale":0.75})",
      R"(POST /display/resolution {"resolution":"1920*1080"})",
      R"(POST /display/resolution {"resolution":"3840*1080"})",
      "GET /display/fullscreen -",
      "GET /display/fullscreen -",
      "GET /display/fullscreen -",
      "GET /display/info -",
      "POST /system/ontop {}",
      "POST /system/minimize -",
      "POST /devtools/open -",
      R"(POST /remotecontrol/change {"type":"basic"})",
      R"(POST /remotecontrol/change {"type":"smartsignage"})",
      "POST /remotecontrol/show {}",
  };
  // Comparing the whole vectors checks order and count too, so an extra or repeated request fails
  // here.
  EXPECT_EQ(sent, expected);

  // The percent is cut, not rounded. The double nearest to 0.29 lies slightly below it, so a
  // hundred times that is just under 29 and shows as 28. An empty device leaves only its heading.
  script("GET", "/display/info",
         R"({"display":{"orientation":"landscape","scale":0.29,"resolution":"1920*1080","fullscreen":false,"device":{}}})");
  EXPECT_EQ(client.call_text("get_display_info"),
            "Display Information:\nOrientation: landscape\nScale: 0.29x (28%)\nResolution: 1920*1080\nFullscreen: "
            "Disabled\n\nDevice Information:");
  // An integer scale reported by the simulator is shown as 1.0x, whereas set_scale echoes an
  // integer argument as 1x. With a partly filled device, the missing name and height read Unknown.
  script("GET", "/display/info",
         R"({"display":{"orientation":"landscape","scale":1,"resolution":"1920*1080","fullscreen":false,"device":{"id":"d1","screenWidth":1920}}})");
  EXPECT_EQ(client.call_text("get_display_info"),
            "Display Information:\nOrientation: landscape\nScale: 1.0x (100%)\nResolution: 1920*1080\nFullscreen: "
            "Disabled\n\nDevice Information:\n  ID: d1\n  Name: Unknown\n  Screen: 1920xUnknown");
  // Any finite scale has its percent in whole digits, past the range of an integer and of a double.
  const std::pair<const char*, const char*> far_scales[] = {
      {"7.5e30", "7.5e+30x (749999999999999959181423240282112%)"},
      {"-0.001", "-0.001x (0%)"},
      {"1e308", "1e+308x (1000000000000000010979063629440455417404923096773118463368106829031575854049114915371633289784946888"
                "9906124966972117251561159028374314008832830700919814604603127166450293302718569748969958855904333838"
                "4466165001178426897626212945177628091195786707458122783970171784415105291802893207873272974885715430"
                "22311833600%)"},
  };
  // For 1e308 the percent is about 1e310, beyond the largest double, so multiplying by 100 as a
  // double would give infinity. For -0.001 the percent is -0.1, which is cut to 0 and shown
  // without a minus sign.
  for (const auto& [scale, shown] : far_scales) {
    script("GET", "/display/info",
           std::string(R"({"display":{"orientation":"landscape","scale":)") + scale +
               R"(,"resolution":"1920*1080","fullscreen":false,"device":{}}})");
    EXPECT_EQ(client.call_text("get_display_info"), std::string("Display Information:\nOrientation: landscape\nScale: ") +
                                                        shown + "\nResolution: 1920*1080\nFullscreen: Disabled\n\nDevice Information:");
  }
  // Orientation is case-sensitive in answers as well. Only the start of the message is checked,
  // which names the offending field.
  script("GET", "/display/info", R"({"display":{"orientation":"Landscape"}})");
  EXPECT_EQ(client.call_text("get_display_info").rfind("Value Error: DisplayInfo.orientation", 0), 0u);
  // Built by hand because the script helper does not set a content type. The plain-text body is
  // not quoted in the reply, which uses the standard phrase for status 500 instead.
  stub::Scripted failing;
  failing.status = 500;
  failing.content_type = "text/plain";
  failing.body = "oops";
  stub.state().script("POST", "/display/orientation", failing);
  EXPECT_EQ(client.call_text("set_orientation", {{"orientation", "landscape"}}), "API Error (500): Internal Server Error");
  // With a JSON body the simulator's own message is shown in place of the status phrase.
  script("POST", "/display/scale", R"({"success":false,"message":"Scale locked"})", 409);
  EXPECT_EQ(client.call_text("set_scale", {{"scale", 0.5}}), "API Error (409): Scale locked");
}

// Does not use the fixture, because that would hold a running stub. The handshake must still
// succeed, as the server starts without a simulator.
TEST(ToolsWithoutSimulator, EveryApiToolGivesTheConnectionTextMarkedAsFailure) {
  // Started only to obtain a well-formed local URL, then stopped so that nothing of the test's own
  // answers there.
  stub::StubSimulator gone;
  const std::string url = gone.url();
  gone.stop();
  ChildProcess::Options o;
  o.env["KAVRO_SIMULATOR_URL"] = url;
  McpClient client(o);
  client.initialize();
  // An empty {} in these pairs becomes a null json, which the loop below replaces with an empty
  // object before the call. The arguments that are given are valid, so that the calls get past
  // validation and reach the connection attempt.
  const std::vector<std::pair<std::string, json>> calls = {
      {"remote_press", {{"key", "up"}}}, {"get_remote_keys", {}}, {"get_remote_ui_status", {}},
      {"install_app", {{"path", "/x/app.wgt"}}}, {"uninstall_app", {{"appId", "a.b.c"}}}, {"list_apps", {}},
      {"get_app_status", {{"appId", "a.b.c"}}}, {"launch_app", {{"appId", "a.b.c"}}},
      {"set_orientation", {{"orientation", "portrait"}}}, {"set_scale", {}}, {"set_resolution", {}},
      {"toggle_fullscreen", {}}, {"get_display_info", {}}, {"set_always_on_top", {}}, {"minimize_window", {}},
      {"open_devtools", {}}, {"change_remote_type", {}}, {"toggle_remote_visibility", {}}};
  for (const auto& [tool, args] : calls) {
    const json result = client.call(tool, args.is_null() ? json::object() : args);
    EXPECT_EQ(result["content"][0]["text"], kNotRunning) << tool;
    EXPECT_EQ(result["isError"], true) << tool;
  }
  // Kept out of the loop because this tool puts the connection error behind its own prefix. Only
  // the start is compared, as the detail after it is not fixed.
  const std::string info = client.call_text("get_simulator_info");
  EXPECT_EQ(info.rfind("Failed to show simulator info dialog: Unable to connect to Kavro Simulator API: Cannot connect", 0), 0u)
      << info;
  client.process.close_stdin();
  client.process.wait();
  const std::string log = client.process.stderr_text();
  // The log names the underlying error type, although the caller sees only the general connection
  // text.
  EXPECT_NE(log.find("ERROR    KavroSimulatorMCPServer: Failed to set scale\nAPIConnectionError: "), std::string::npos);
}

TEST_F(Tools, FiftyOverlappingCallsAllSucceed) {
  // Holding each answer back keeps many requests open together, since the loop below sends without
  // waiting for replies.
  stub.state().set_delay(200ms);
  // Even numbers ask for the display info and odd ones set the scale, with ids from 1000 to 1049,
  // so two kinds of call overlap.
  for (int i = 0; i < 50; ++i)
    client.process.send(json{{"jsonrpc", "2.0"}, {"id", 1000 + i}, {"method", "tools/call"},
                             {"params", {{"name", i % 2 ? "set_scale" : "get_display_info"}, {"arguments", json::object()}}}}
                            .dump());
  // Replies may arrive in any order, so the ids are collected in a set. A duplicate would not add
  // to it, and the size would then stay below 50.
  std::set<int> answered;
  for (int i = 0; i < 50; ++i) {
    auto line = client.process.read_line(20s);
    ASSERT_TRUE(line);
    json message = json::parse(*line);
    const std::string text = message["result"]["content"][0]["text"];
    EXPECT_TRUE(text == "Display scale set to: 1.0x (100%)" || text.rfind("Display Information:\n", 0) == 0) << text;
    answered.insert(message["id"].get<int>());
  }
  EXPECT_EQ(answered.size(), 50u);
  // One request for each call: none was dropped, merged or repeated.
  EXPECT_EQ(requests().size(), 50u);
}

// Two identical slow calls are started and only one is cancelled, so the other shows that
// cancelling affects just the named id and that closing stdin does not abandon work in progress.
TEST_F(Tools, CancelledCallIsNotAnsweredAndEndOfInputWaitsForRunningCalls) {
  stub::Scripted slow;
  slow.delay = 800ms;
  slow.body = R"({"display":{"orientation":"portrait","scale":0.5,"resolution":"1920*1080","fullscreen":true,"device":{}}})";
  stub.state().script("GET", "/display/info", slow);
  // Sent raw, because the test must go on writing while the calls run. String ids are used, and
  // the arguments member is left out, which the server must accept.
  client.process.send(R"({"jsonrpc":"2.0","id":"a","method":"tools/call","params":{"name":"get_display_info"}})");
  client.process.send(R"({"jsonrpc":"2.0","id":"b","method":"tools/call","params":{"name":"get_display_info"}})");
  ASSERT_TRUE(wait_until([&] { return stub.state().requests().size() >= 2; }));  // both calls are waiting
  // Sent only after both requests have reached the stub, so it meets a call that is really
  // running. A notification has no id and gets no reply of its own.
  client.process.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"a"}})");
  client.process.send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
  // Input ends while b is still waiting for the simulator, so its answer must be written after
  // this point.
  client.process.close_stdin();
  auto first = client.process.read_line(5s);
  ASSERT_TRUE(first);
  EXPECT_EQ(json::parse(*first)["id"], "p");  // a slow call never holds up ping
  auto second = client.process.read_line(5s);
  ASSERT_TRUE(second);
  json answer = json::parse(*second);
  EXPECT_EQ(answer["id"], "b");
  EXPECT_EQ(answer["result"]["content"][0]["text"].get<std::string>().rfind("Display Information:\nOrientation: portrait", 0), 0u);
  // Reading to the end proves that a was never answered, not even late or with an error.
  EXPECT_EQ(client.process.read_all(3s), "");
  // A cancelled call and the end of input are a normal shutdown, so the exit code is 0.
  EXPECT_EQ(client.process.wait(), 0);
}

}  // namespace
}  // namespace kavro::test
