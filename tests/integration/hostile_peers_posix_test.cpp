// Hostile peers: whatever arrives on stdin, from the simulator or from the system's tools, the
// server keeps answering, loses no request and exits as it should.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <set>

#include "stub_simulator.hpp"
#include "support/mcp_client.hpp"
#include "support/raw_server.hpp"
#include "support/process_inspection.hpp"
#include "support/wait.hpp"

namespace kavro::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t open_fds(pid_t pid) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++n;
  return n;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> kids;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(e.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == pid) kids.push_back(std::stoi(name));
  }
  return kids;
}

struct HostileCase {
  std::string name;
  RawServer::Script script;
  std::string text_prefix;
};

TEST(HostileSimulator, BrokenAnswersBecomeErrorTexts) {
  const std::string conn = "Connection Error: Unable to connect to Kavro Simulator API: ";
  const std::vector<HostileCase> cases = {
      {"no answer", [](int) { std::this_thread::sleep_for(1500ms); },
       "Timeout Error: Connection to Kavro Simulator timed out."},
      {"slow drip",
       [](int fd) {
         RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n");
         for (int i = 0; i < 30; ++i) {
           RawServer::write_all(fd, " ");
           std::this_thread::sleep_for(50ms);
         }
       },
       "Timeout Error: Connection to Kavro Simulator timed out."},
      {"reset mid-body",
       [](int fd) {
         RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 50\r\n\r\n{\"a\":");
         linger l{1, 0};
         ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
       },
       "Connection Error: Unable to connect to Kavro Simulator"},
      {"wrong length",
       [](int fd) { RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"); },
       conn + "Server disconnected"},
      {"garbage status line", [](int fd) { RawServer::write_all(fd, "HTTX/9 banana\r\n\r\n"); },
       "Connection Error: Unexpected error communicating with Kavro Simulator API: Malformed HTTP answer"},
      {"one GiB body",
       [](int fd) {
         RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n");
         const std::string chunk(1 << 20, ' ');
         for (int i = 0; i < 1024; ++i) {
           if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) return;  // the client gave up
         }
       },
       "Connection Error: Unexpected error communicating with Kavro Simulator API: Response body exceeds"},
  };
  for (const auto& c : cases) {
    RawServer server(c.script);
    ChildProcess::Options o;
    o.env = {{"KAVRO_SIMULATOR_URL", server.url()}, {"KAVRO_SIMULATOR_TIMEOUT", "1000"}};
    McpClient client(o);
    const std::string text = client.call_text("get_display_info");
    EXPECT_EQ(text.rfind(c.text_prefix, 0), 0u) << c.name << ": " << text;
    EXPECT_MEMORY_BELOW(rss_kb(client.process.pid()), 64 * 1024) << c.name;
    EXPECT_EQ(client.request("ping")["result"], json::object()) << c.name;
  }
}

TEST(HostileSimulator, RedirectsAreNotFollowed) {
  RawServer server([](int fd) {
    RawServer::write_all(fd, "HTTP/1.1 302 Found\r\nLocation: http://192.0.2.1/\r\nContent-Length: 0\r\n\r\n");
  });
  ChildProcess::Options o;
  o.env = {{"KAVRO_SIMULATOR_URL", server.url()}};
  McpClient client(o);
  // A status below 400 counts as an answer; nothing is fetched from the Location.
  EXPECT_EQ(client.call_text("minimize_window"), "Window minimized successfully");
  EXPECT_EQ(client.call_text("get_display_info"), "Unexpected Error: 'display'");
}

class HostileProcesses : public ::testing::Test {
 protected:
  HostileProcesses() : dir(make_temp_dir()) {}
  ~HostileProcesses() override { fs::remove_all(dir); }
  void fake(const std::string& name, const std::string& body) {
    std::ofstream(dir + "/" + name) << "#!/bin/sh\n" << body;
    ::chmod((dir + "/" + name).c_str(), 0755);
  }
  McpClient start() {
    ChildProcess::Options o;
    o.env = {{"PATH", dir + ":" + std::string(std::getenv("PATH"))}, {"KAVRO_SIMULATOR_URL", "http://127.0.0.1:9"}};
    return McpClient(o);
  }
  // A forced stop whose fake ps writes its id and hangs: the id of the hung listing, once it
  // runs (0 if it never did).
  pid_t start_hung_listing(McpClient& client) {
    client.process.send(R"({"jsonrpc":"2.0","id":"stop","method":"tools/call","params":{"name":"stop_simulator","arguments":{"force":true}}})");
    pid_t pid = 0;
    // The file exists before the fake writes its id: wait for the whole line.
    wait_until([&] {
      const std::string text = fs::exists(dir + "/ps.pid") ? read_file(dir + "/ps.pid") : "";
      if (text.find('\n') == std::string::npos) return false;
      pid = std::stoi(text);
      return runs_program(pid, "sleep");
    }, 30s);
    return pid;
  }
  std::string dir;
};

TEST_F(HostileProcesses, HugeAndInvalidListings) {
  fake("kill", "exit 0\n");
  // A million lines, of which two match, one with a name that is not UTF-8.
  fake("ps", "awk 'BEGIN { for (i = 0; i < 1000000; i++) print i + 100000, \"bash\", \"-bash\";"
             " print 5, \"simulator\\377x\", \"/bin/simulator\\377x\"; print 6, \"simulator\", \"sim\" }'\n");
  McpClient client = start();
  const std::string text = client.call_text("stop_simulator", {{"force", true}});
  EXPECT_NE(text.find("Processes Found: 2\nSuccessfully Terminated: 2"), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find("  - Process simulator\xEF\xBF\xBDx (PID: 5) - force (SIGKILL)"), std::string::npos);
  EXPECT_MEMORY_BELOW(rss_kb(client.process.pid()), 256 * 1024);
}

TEST_F(HostileProcesses, AHungListingCanBeCancelledAndIsEnded) {
  fake("ps", "echo $$ > " + dir + "/ps.pid\nexec sleep 1000\n");
  McpClient client = start();
  const pid_t listing = start_hung_listing(client);
  ASSERT_NE(listing, 0) << "the fake ps never started";
  const std::string pid = std::to_string(listing);
  // The listing holds its output pipe and the null device: nothing of the server's.
  std::map<int, std::string> fds;
  EXPECT_TRUE(wait_until([&] {  // right after the exec the loader may hold a library open for a moment
    fds = descriptors_of(listing);
    return fds.size() == 3 && fds[0] == "/dev/null" && fds[1].rfind("pipe:", 0) == 0 && fds[2] == "/dev/null";
  })) << testing::PrintToString(fds);
  EXPECT_EQ(client.request("ping")["result"], json::object());  // still answering meanwhile
  client.process.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"stop"}})");
  EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + pid); }, 30s)) << "the hung ps must be ended";
  EXPECT_EQ(client.request("ping")["result"], json::object());
  EXPECT_TRUE(children_of(client.process.pid()).empty());
}

// Ended by a signal while a listing hangs, the server ends the listing with it and leaves no
// child holding its standard output: the client sees the end of it at once.
TEST_F(HostileProcesses, ASignalDuringAHungListingEndsTheListingToo) {
  fake("ps", "echo $$ > " + dir + "/ps.pid\nexec sleep 1000\n");
  McpClient client = start();
  const pid_t listing = start_hung_listing(client);
  ASSERT_NE(listing, 0) << "the fake ps never started";
  client.process.signal(SIGTERM);
  EXPECT_EQ(client.process.wait(10s), 0);
  const auto start = std::chrono::steady_clock::now();
  client.process.read_all(8s);  // returns at the end of the output, or after the 8 s
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s) << "something still holds the server's standard output";
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(listing))) << "the listing outlived the server";
  if (fs::exists("/proc/" + std::to_string(listing))) ::kill(listing, SIGKILL);  // the test's own fake
}

TEST(HostileLoad, ThousandsOfCallsLeaveNoDescriptorsOrChildrenBehind) {
  stub::StubSimulator stub;
  ChildProcess::Options o;
  o.env = {{"KAVRO_SIMULATOR_URL", stub.url()}};
  McpClient client(o);
  client.initialize();
  // Warm: the first call and its usage report create the loggers (each holds the log file).
  client.call_text("toggle_fullscreen");
  ASSERT_TRUE(wait_until([&] {
    return client.process.stderr_text().find("Failed to send statistics for tool: toggle_fullscreen") != std::string::npos;
  }));
  const std::size_t idle_fds = open_fds(client.process.pid());
  const long idle_rss = rss_kb(client.process.pid());

  // A thousand calls in flight at once.
  stub.state().set_delay(300ms);
  std::string burst;
  for (int i = 0; i < 1000; ++i)
    burst += json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/call"},
                  {"params", {{"name", "set_scale"}, {"arguments", {{"scale", 0.5}}}}}}.dump() + "\n";
  client.process.send_raw(burst);
  long peak = 0;
  std::set<int> answered;
  while (answered.size() < 1000) {
    auto line = client.process.read_line(30s);
    ASSERT_TRUE(line);
    json m = json::parse(*line);
    EXPECT_EQ(m["result"]["content"][0]["text"], "Display scale set to: 0.5x (50%)");
    answered.insert(m["id"].get<int>());
    peak = std::max(peak, rss_kb(client.process.pid()));
  }
  stub.state().set_delay(0ms);
  // Ten thousand calls one after another.
  const int sequential = kSanitized ? 2000 : 10000;
  for (int i = 0; i < sequential; ++i) {
    client.process.send(json{{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/call"},
                             {"params", {{"name", "toggle_fullscreen"}}}}.dump());
    ASSERT_TRUE(client.process.read_line(10s));
  }
  // Usage reports to the closed port settle.
  EXPECT_TRUE(wait_until([&] { return open_fds(client.process.pid()) == idle_fds; }))
      << open_fds(client.process.pid()) << " descriptors open, " << idle_fds << " when idle";
  EXPECT_TRUE(children_of(client.process.pid()).empty());
  std::cout << "resident memory: idle " << idle_rss << " kB, peak with 1000 calls in flight " << peak
            << " kB, after " << 1000 + sequential << " calls " << rss_kb(client.process.pid()) << " kB\n";
  EXPECT_MEMORY_BELOW(peak, 128 * 1024);
}

}  // namespace
}  // namespace kavro::test
