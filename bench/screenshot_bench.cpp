// kavro-screenshot-bench: screenshots end to end, from the request written to the server until
// its answer is read (parsed, not decoded; every image is decoded afterwards, to check it), of the
// stub simulator's window on a private Xvfb: as users see it (2160x1080, with its remote) and with
// the remote hidden (1920x1080). A new picture is one after a remote key moved the focus (the
// window drew); a kept one is one of a window that drew nothing since. Also the server's and the X
// server's CPU per new picture, a ping's latency while four screenshots are in progress, the
// server's memory after 10 and after 1,000 screenshots, and the idle memory of the standard server.
// Prints Markdown tables.
// Usage: kavro-screenshot-bench <server-binary> <stub-binary> [--quick]
//   --quick: a few rounds of each, to see that the bench still runs (the test command's use)
#include <turbojpeg.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child_process.hpp"
#include "support/image_decoding.hpp"

using json = nlohmann::ordered_json;
using kavro::support::ChildProcess;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double rss_mb(long long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

// User and system CPU time of the process, in milliseconds.
double cpu_ms(long long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i < 14; ++i) fields >> field;  // fields 3 to 13
  long long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool decodes(const json& image) {
  const std::string bytes = kavro::test::from_base64(image.value("data", ""));
  if (image.value("mimeType", "") == "image/png") return kavro::test::decode_image(bytes).has_value();
  thread_local tjhandle decoder = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colours = 0;
  auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
  if (tjDecompressHeader3(decoder, data, static_cast<unsigned long>(bytes.size()), &width, &height, &subsampling, &colours) != 0)
    return false;
  std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
  return tjDecompress2(decoder, data, static_cast<unsigned long>(bytes.size()), rgb.data(), width, 0, height, TJPF_RGB, 0) == 0;
}

class Client {
 public:
  Client(const std::string& server, ChildProcess::Options options) : process_(server, std::move(options)) {
    send("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()}});
    wait_for(next_ - 1);
  }
  long send(const std::string& method, json params) {
    const long id = next_++;
    process_.send(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}.dump());
    return id;
  }
  long send_call(const std::string& tool, json arguments) {
    return send("tools/call", {{"name", tool}, {"arguments", std::move(arguments)}});
  }
  // The next answer to arrive: its id and its result.
  std::pair<long, json> next_answer() {
    while (auto line = process_.read_line(std::chrono::seconds(30))) {
      json message = json::parse(*line);
      if (message.contains("id")) return {message["id"].get<long>(), message.value("result", json())};
    }
    throw std::runtime_error("the server stopped answering");
  }
  json wait_for(long id) {
    for (;;) {
      auto [got, result] = next_answer();
      if (got == id) return result;
    }
  }
  json call(const std::string& tool, json arguments) { return wait_for(send_call(tool, std::move(arguments))); }
  long long pid() const { return process_.pid(); }
  ChildProcess& process() { return process_; }

 private:
  ChildProcess process_;
  long next_ = 1;
};

// Milliseconds from the request to the answer, for each of `count` calls; with `change`, a remote
// key moves the focus before each (and the window is given a moment to draw: not timed). Every
// image is decoded once the time is taken.
struct Timed {
  std::vector<double> ms;
  int new_pictures = 0;  // answers whose image differed from the one before
};
Timed timed(Client& client, const std::string& tool, const json& arguments, int count, bool change) {
  Timed out;
  std::string last;
  for (int i = 0; i < count; ++i) {
    if (change) {
      client.call("remote_press", {{"key", i % 2 ? "left" : "right"}});
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    const auto start = Clock::now();
    const json result = client.call(tool, arguments);
    out.ms.push_back(ms_since(start));
    const json& image = result["content"].back();
    if (image.value("type", "") != "image" || !decodes(image))
      throw std::runtime_error(tool + " gave no image: " + result.dump().substr(0, 300));
    const std::string& data = image["data"].get_ref<const std::string&>();
    if (i > 0 && data != last) ++out.new_pictures;
    last = data;
  }
  return out;
}

// A ping sent while four unscaled screenshots are in progress: milliseconds to its answer.
std::vector<double> pings_beside_screenshots(Client& client, int rounds) {
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    std::set<long> pending;
    for (int i = 0; i < 4; ++i) pending.insert(client.send_call("take_screenshot", {{"max_width", 7680}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the pictures are under way
    const auto sent = Clock::now();
    const long ping = client.send("ping", json::object());
    pending.insert(ping);
    while (!pending.empty()) {
      const long id = client.next_answer().first;
      if (id == ping) times.push_back(ms_since(sent));
      pending.erase(id);
    }
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <server-binary> <stub-binary> [--quick]\n", argv[0]);
    return 2;
  }
  const bool quick = argc > 3 && std::string(argv[3]) == "--quick";
  const int rounds = quick ? 3 : 40;
  const std::string server = fs::absolute(argv[1]).string(), stub = fs::absolute(argv[2]).string();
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
  fs::copy_file(stub, root / "sdk" / "tools" / "dax-tv-simulator" / "simulator");
  ChildProcess::Options o;
  o.env = {{"DISPLAY", display}, {"KAVRO_SDK_ROOT", (root / "sdk").string()}, {"KAVRO_STATS", "off"},
           {"KAVRO_SIMULATOR_URL", "http://127.0.0.1:" + std::to_string(kavro::support::free_loopback_port())}};
  o.cwd = root.string();

  // The standard server, initialised and asked for its tools: what it costs before any picture.
  double standard_idle = 0;
  {
    Client standard(server, o);
    standard.wait_for(standard.send("tools/list", json::object()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    standard_idle = rss_mb(standard.pid());
    standard.process().close_stdin();
    standard.process().wait();
  }

  o.args = {"--tools", "all"};
  Client client(server, o);
  client.call("start_simulator", {{"wait_time", 500}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  timed(client, "take_screenshot", json::object(), 3, true);  // libxcb loaded, the window redirected

  const auto p50 = [](const Timed& t) { return percentile(t.ms, 0.5); };
  const auto p90 = [](const Timed& t) { return percentile(t.ms, 0.9); };
  std::printf("| screenshot, request to answer | with the remote (2160x1080): p50 / p90 | remote hidden (1920x1080): p50 / p90 |\n"
              "|---|---|---|\n");
  struct Row {
    const char* what;
    const char* tool;
    json arguments;
    bool change;
    Timed with, without;
  };
  std::vector<Row> rows = {
      {"new PNG at 1280 wide", "take_screenshot", json::object(), true, {}, {}},
      {"new JPEG at 1280 wide", "take_screenshot", {{"format", "jpeg"}}, true, {}, {}},
      {"new PNG, not scaled", "take_screenshot", {{"max_width", 7680}}, true, {}, {}},
      {"kept PNG at 1280 wide (the window drew nothing)", "take_screenshot", json::object(), false, {}, {}},
      {"press_keys (one key, no waits) with a PNG at 1280 wide", "press_keys",
       {{"keys", {"right"}}, {"delay_ms", 0}, {"screenshot", true}, {"settle_ms", 0}}, false, {}, {}},
  };
  // The server's and the X server's CPU per new PNG at 1280 wide (the key presses' own cost, measured
  // apart, taken off).
  struct Cpu {
    double server = 0, display = 0;
  };
  const auto cpu_per_new_picture = [&] {
    const auto presses = [&](bool pictures) {
      const double server_before = cpu_ms(client.pid()), display_before = cpu_ms(xvfb.pid());
      for (int i = 0; i < rounds; ++i) {
        client.call("remote_press", {{"key", i % 2 ? "left" : "right"}});
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        if (pictures) client.call("take_screenshot", json::object());
      }
      return Cpu{cpu_ms(client.pid()) - server_before, cpu_ms(xvfb.pid()) - display_before};
    };
    const Cpu with = presses(true), alone = presses(false);
    return Cpu{(with.server - alone.server) / rounds, (with.display - alone.display) / rounds};
  };
  Cpu cpu_with, cpu_without;
  for (Row& row : rows) row.with = timed(client, row.tool, row.arguments, rounds, row.change);
  cpu_with = cpu_per_new_picture();
  client.call("toggle_remote_visibility", json::object());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (Row& row : rows) row.without = timed(client, row.tool, row.arguments, rounds, row.change);
  cpu_without = cpu_per_new_picture();
  client.call("toggle_remote_visibility", json::object());
  for (const Row& row : rows)
    std::printf("| %s | %.1f / %.1f ms | %.1f / %.1f ms |\n", row.what, p50(row.with), p90(row.with), p50(row.without),
                p90(row.without));
  std::printf("| server CPU per new PNG at 1280 wide | %.1f ms | %.1f ms |\n", cpu_with.server, cpu_without.server);
  std::printf("| the X server's CPU per new picture | %.1f ms | %.1f ms |\n", cpu_with.display, cpu_without.display);
  std::printf("\n(new pictures among the timed ones: %d of %d with the remote, %d of %d without)\n",
              rows[0].with.new_pictures, rounds - 1, rows[0].without.new_pictures, rounds - 1);

  const auto pings = pings_beside_screenshots(client, quick ? 3 : 100);
  // Memory: PNG and JPEG in turns, the focus moving now and then.
  const int many = quick ? 20 : 1000;
  double after_10 = 0;
  for (int i = 0; i < 10 + many; ++i) {
    if (i % 10 == 0) client.call("remote_press", {{"key", i % 20 ? "left" : "right"}});
    timed(client, "take_screenshot", i % 2 ? json{{"format", "jpeg"}} : json::object(), 1, false);
    if (i == 9) after_10 = rss_mb(client.pid());
  }
  const double after_many = rss_mb(client.pid());

  std::printf("\n| what | figure |\n|---|---|\n");
  std::printf("| a ping while four unscaled screenshots are in progress, p50 / p99 | %.2f / %.2f ms |\n",
              percentile(pings, 0.5), percentile(pings, 0.99));
  std::printf("| resident memory after 10 screenshots / after %d more | %.1f MB / %.1f MB |\n", many, after_10,
              after_many);
  std::printf("| resident memory of the standard server, idle | %.1f MB |\n", standard_idle);
  client.call("stop_simulator", {{"force", true}});
  client.process().close_stdin();
  client.process().wait();
  xvfb.signal(SIGTERM);
  fs::remove_all(root);
  return 0;
}
