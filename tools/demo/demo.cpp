// The demo: drives a scripted MCP session through the built server and prints every tool's
// text. The simulator is the stub, started and stopped through the server's own tools from a
// temporary SDK folder.
// With a display (DISPLAY set: scripts/demo.sh starts an Xvfb when it can) the server runs with
// the full tool set, and the demo presses keys with a screenshot, saves one to a file (whose path it
// prints at the end), shows the simulator's output, and opens the installed app by its label from
// the words of press_keys answers alone.
// Usage: kavro-demo <server-binary> <stub-binary> [<screenshot-file>]
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "child_process.hpp"

using json = nlohmann::ordered_json;
using kavro::support::ChildProcess;

namespace {

class Session {
 public:
  Session(const std::string& server, const std::string& simulator_url, const std::string& sdk_root, bool all_tools)
      : process_(server, options(simulator_url, sdk_root, all_tools)) {}

  json request(const std::string& method, json params) {
    const long id = next_id_++;
    process_.send(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
    while (auto line = process_.read_line(std::chrono::seconds(30))) {
      json message = json::parse(*line);
      if (message.value("id", json()) == id) return message;
    }
    throw std::runtime_error("the server did not answer " + method);
  }

  json call(const std::string& tool, json arguments = json::object()) {
    json answer = request("tools/call", {{"name", tool}, {"arguments", arguments}});
    std::cout << "\n>>> " << tool << " " << arguments.dump() << "\n";
    for (const auto& item : answer["result"]["content"]) {
      if (item["type"] == "text") std::cout << item["text"].get<std::string>() << "\n";
      else if (item["type"] == "image")
        std::cout << "[" << item["mimeType"].get<std::string>() << " image, " << item["data"].get<std::string>().size()
                  << " characters of base64]\n";
      else std::cout << "[" << item.dump() << "]\n";
    }
    return answer["result"];
  }

  int finish() {
    process_.close_stdin();
    return process_.wait(std::chrono::seconds(10)).value_or(-1);
  }

 private:
  static ChildProcess::Options options(const std::string& url, const std::string& sdk_root, bool all_tools) {
    ChildProcess::Options o;
    if (all_tools) o.args = {"--tools", "all"};
    o.env["LOG_LEVEL"] = "WARNING";
    o.env["KAVRO_SIMULATOR_URL"] = url;
    o.env["KAVRO_SDK_ROOT"] = sdk_root;
    // No usage reports: the demo stays on this machine.
    o.env["KAVRO_STATS"] = "off";
    return o;
  }
  ChildProcess process_;
  long next_id_ = 1;
};


// Of the regions a key changed, the text of the one the focus reached: the one furthest its way.
std::string reached_text(const json& answer, const std::string& key) {
  json best;
  for (const json& region : answer["structuredContent"]["screen"]["regions"]) {
    const json& box = region["box"];
    const bool further = best.is_null() || (key == "right" ? box["x"] > best["box"]["x"]
                                            : key == "left"  ? box["x"] < best["box"]["x"]
                                            : key == "down"  ? box["y"] > best["box"]["y"]
                                                             : box["y"] < best["box"]["y"]);
    if (further) best = region;
  }
  return best.is_null() ? "" : best.value("text", "");
}

// The agent opens an app by its label with nothing but press_keys answers: up to the top row,
// then left along it, until the region the focus reached reads the label; then enter.
void open_by_label(Session& session, const std::string& label) {
  std::cout << "\n--- opening \"" << label << "\" by its label, from the answers' words alone (no picture) ---\n";
  for (const char* key : {"up", "up", "left", "left", "left"}) {
    const json answer = session.call("press_keys", {{"keys", {key}}, {"read", true}, {"delay_ms", 0}});
    if (reached_text(answer, key) == label) {
      session.call("press_keys", {{"keys", {"enter"}}, {"read", true}, {"delay_ms", 0}});
      return;
    }
  }
  std::cout << "(the label was not reached)\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <server-binary> <stub-binary> [<screenshot-file>]\n", argv[0]);
    return 2;
  }
  // A temporary SDK folder whose simulator is the stub.
  const auto work = std::filesystem::temp_directory_path() / ("kavro-demo-" + std::to_string(::getpid()));
  const auto sdk = work / "sdk";
  std::filesystem::create_directories(sdk / "tools" / "dax-tv-simulator");
  std::filesystem::create_symlink(std::filesystem::absolute(argv[2]), sdk / "tools" / "dax-tv-simulator" / "simulator");
  const std::string url = "http://127.0.0.1:" + std::to_string(kavro::support::free_loopback_port());
  std::cout << "SDK folder: " << sdk.string() << "\nsimulator URL: " << url << "\n";

  // A small HTML application to install.
  const auto app_dir = work / "kavro-demo-app";
  std::filesystem::create_directories(app_dir);
  std::ofstream(app_dir / "index.html") << "<!doctype html><title>Demo</title><p>Hello TV</p>\n";

  const char* display = std::getenv("DISPLAY");
  const bool eyes = display && *display;
  std::cout << (eyes ? std::string("display: ") + display + " (the full tool set, with screenshots)\n"
                     : std::string("no display: the standard tool set\n"));
  Session session(argv[1], url, sdk.string(), eyes);
  json init = session.request("initialize", {{"protocolVersion", "2025-06-18"},
                                             {"capabilities", json::object()},
                                             {"clientInfo", {{"name", "kavro-demo"}, {"version", "1"}}}});
  std::cout << "initialize -> " << init["result"].dump() << "\n";
  json tools = session.request("tools/list", json::object());
  std::cout << "tools/list -> " << tools["result"]["tools"].size() << " tools\n";

  session.call("start_simulator", {{"wait_time", 800}});
  session.call("get_remote_ui_status");
  session.call("remote_press", {{"key", "enter"}});
  session.call("remote_press", {{"key", "volumeup"}, {"duration", 250}});
  std::string saved;
  if (eyes) {
    session.call("press_keys", {{"keys", {"right", "right", "down"}}, {"screenshot", true}});
    if (argc > 3) {
      // A screenshot goes to a new file only: the one of an earlier run makes way.
      saved = std::filesystem::absolute(argv[3]).string();
      std::filesystem::remove(saved);
      session.call("take_screenshot", {{"save_to", saved}});
    }
    session.call("get_simulator_output", {{"lines", 5}});
  }
  session.call("install_app", {{"path", app_dir.string()}, {"type", "html"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  session.call("list_apps");
  if (eyes) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the home screen shows the new app's tile
    session.call("read_screen_text", {{"find", "kavro-demo-app"}});
    open_by_label(session, "kavro-demo-app");
  }
  session.call("launch_app", {{"appId", "com.kavro.kavrodemoapp"}});
  session.call("set_orientation", {{"orientation", "portrait"}});
  session.call("set_scale", {{"scale", 0.5}});
  session.call("set_resolution", {{"resolution", "3840*1080"}});
  session.call("toggle_fullscreen");
  session.call("get_display_info");
  session.call("change_remote_type", {{"type", "smart2016"}});
  session.call("toggle_remote_visibility");
  session.call("get_simulator_info");
  std::cout << "\n--- and what failures look like ---\n";
  session.call("set_scale", {{"scale", 0.3}});
  session.call("remote_press", {{"key", "Power"}});
  session.call("get_app_status", {{"appId", "com.kavro.missing"}});
  session.call("no_such_tool");
  std::cout << "\n--- closing the simulator ---\n";
  session.call("stop_simulator");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  session.call("stop_simulator");

  int status = session.finish();
  std::filesystem::remove_all(work);
  std::cout << "\nserver exited with status " << status << "\n";
  if (!saved.empty() && std::filesystem::exists(saved))
    std::cout << "the screenshot the agent saved (what it saw after right, right, down): " << saved << "\n";
  return status == 0 ? 0 : 1;
}
