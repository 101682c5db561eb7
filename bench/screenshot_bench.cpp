// kavro-screenshot-bench: a screenshot end to end (the request written to the server until its
// answer is parsed and the image decoded) of the stub simulator's 1920x1080 window on a private
// Xvfb, at the defaults and as JPEG, press_keys with a screenshot, and the server's memory after
// 100 screenshots. Prints a Markdown table.
// Usage: kavro-screenshot-bench <server-binary> <stub-binary>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "support/image_decoding.hpp"

using json = nlohmann::ordered_json;
using kavro::support::ChildProcess;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

long rss_kb(long long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class Client {
 public:
  explicit Client(ChildProcess::Options options, const std::string& server) : process_(server, std::move(options)) {}
  json call(const std::string& tool, json arguments) {
    const long id = next_++;
    process_.send(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                       {"params", {{"name", tool}, {"arguments", std::move(arguments)}}}}.dump());
    while (auto line = process_.read_line(std::chrono::seconds(30))) {
      json message = json::parse(*line);
      if (message.value("id", json()) == id) return message["result"];
    }
    throw std::runtime_error("no answer to " + tool);
  }
  long long pid() const { return process_.pid(); }
  ChildProcess& process() { return process_; }

 private:
  ChildProcess process_;
  long next_ = 1;
};

// Milliseconds from the request to the decoded image, for each of `count` calls.
std::vector<double> timed(Client& client, const std::string& tool, const json& arguments, int count) {
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    const json result = client.call(tool, arguments);
    const json& image = result["content"].back();
    if (image.value("type", "") != "image" || !kavro::test::decode_image(kavro::test::from_base64(image["data"])))
      throw std::runtime_error(tool + " gave no image: " + result.dump().substr(0, 300));
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <server-binary> <stub-binary>\n", argv[0]);
    return 2;
  }
  int number = 170;
  while (number < 300 && (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
                          fs::exists("/tmp/.X" + std::to_string(number) + "-lock")))
    ++number;
  const std::string display = ":" + std::to_string(number);
  ChildProcess::Options xvfb_options;
  xvfb_options.args = {display, "-screen", "0", "4200x2200x24", "-nolisten", "tcp"};
  ChildProcess xvfb("/usr/bin/Xvfb", xvfb_options);
  for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(number)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const fs::path root = fs::temp_directory_path() / ("kavro-screenshot-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "sdk" / "tools" / "dax-tv-simulator");
  fs::copy_file(argv[2], root / "sdk" / "tools" / "dax-tv-simulator" / "simulator");
  ChildProcess::Options o;
  o.args = {"--tools", "all"};
  o.env = {{"DISPLAY", display}, {"KAVRO_SDK_ROOT", (root / "sdk").string()}, {"KAVRO_STATS", "off"},
           {"KAVRO_SIMULATOR_URL", "http://127.0.0.1:" + std::to_string(kavro::support::free_loopback_port())}};
  o.cwd = root.string();
  Client client(o, argv[1]);
  client.process().send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{}}})");
  client.process().read_line(std::chrono::seconds(10));
  client.call("start_simulator", {{"wait_time", 500}});
  client.call("toggle_remote_visibility", json::object());  // the 1920x1080 screen alone
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  timed(client, "take_screenshot", json::object(), 3);  // libxcb loaded, the first pictures taken
  const long idle = rss_kb(client.pid());

  const auto png = timed(client, "take_screenshot", json::object(), 40);
  const auto jpeg = timed(client, "take_screenshot", {{"format", "jpeg"}}, 40);
  const auto full = timed(client, "take_screenshot", {{"max_width", 1920}}, 20);
  const auto keys = timed(client, "press_keys", {{"keys", {"right"}}, {"delay_ms", 0}, {"screenshot", true}, {"settle_ms", 0}}, 20);
  timed(client, "take_screenshot", json::object(), 100 - 40 - 40 - 20 - 3);
  const long after = rss_kb(client.pid());

  std::printf("| screenshot of the 1920x1080 window, request to decoded image | p50 | p90 |\n|---|---|---|\n");
  std::printf("| PNG at the default width (1280x720) | %.1f ms | %.1f ms |\n", percentile(png, 0.5), percentile(png, 0.9));
  std::printf("| JPEG at the default width | %.1f ms | %.1f ms |\n", percentile(jpeg, 0.5), percentile(jpeg, 0.9));
  std::printf("| PNG, not scaled (1920x1080) | %.1f ms | %.1f ms |\n", percentile(full, 0.5), percentile(full, 0.9));
  std::printf("| press_keys (one key, no waits) with a PNG screenshot | %.1f ms | %.1f ms |\n", percentile(keys, 0.5),
              percentile(keys, 0.9));
  std::printf("| resident memory after the first screenshots / after 100 | %.1f MB / %.1f MB | |\n", idle / 1024.0,
              after / 1024.0);
  client.call("stop_simulator", {{"force", true}});
  client.process().close_stdin();
  client.process().wait();
  xvfb.signal(SIGTERM);
  fs::remove_all(root);
  return 0;
}
