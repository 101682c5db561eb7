#pragma once
// A stand-in for the simulator's REST API: a real HTTP server with believable in-memory
// state, scriptable per endpoint (status, content type, raw body, delay, dropped connection).
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kavro::stub {

using json = nlohmann::ordered_json;

// A canned answer that replaces the stub's own for one method and path.
struct Scripted {
  int status = 200;
  std::optional<std::string> content_type = std::string("application/json");
  std::string body = "{}";
  std::chrono::milliseconds delay{0};
  bool drop = false;  // close the connection without answering
  int times = -1;     // how many requests it answers; -1: until reset
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // nothing: the request carried no body
  json to_json() const;
};

struct Answer {
  int status = 200;
  std::optional<std::string> content_type = std::string("application/json");
  std::string body;
  std::chrono::milliseconds delay{0};
  bool drop = false;
  bool close_after = false;  // the stub ends after this answer (POST /system/close)
};

// What the stub's window shows: the TV screen at the resolution, orientation and scale, a home
// screen of tiles with the focus on one, the launched app's mark, and the on-screen remote.
inline constexpr int kTileColumns = 4;
inline constexpr int kTileRows = 3;
inline constexpr std::chrono::milliseconds kLaunchAnimation{900};
// The tiles' labels: the installed apps' names first, then these.
inline constexpr const char* kFixedTiles[] = {"Live TV", "Movies", "Series", "Music", "Sports", "News",
                                              "Kids", "Games", "Photos", "Weather", "Radio", "Store"};
struct StubScreen {
  int width = 1920, height = 1080;  // the TV screen before scaling, as oriented
  double scale = 1.0;
  bool remote_visible = true;
  int focus_column = 0, focus_row = 0;
  std::vector<std::string> tiles;  // the labels, row by row
  std::string launched_app;   // empty: the home screen
  std::string launched_name;  // its name
  std::chrono::steady_clock::time_point launched_at;  // its mark slides in for kLaunchAnimation
  bool noise = false;  // the screen shows noise instead (POST /__stub/noise)
  bool operator==(const StubScreen&) const = default;
};

// The simulator's state and routes; thread-safe.
class StubState {
 public:
  StubState();
  Answer handle(const std::string& method, const std::string& target, const std::string& body,
                bool has_body);
  void script(const std::string& method, const std::string& path, Scripted answer);
  void reset();
  void set_delay(std::chrono::milliseconds delay);
  std::vector<RecordedRequest> requests() const;
  void record(RecordedRequest request);
  // The screen as it is now (an install or uninstall that has come due shows).
  StubScreen screen();
  // How long the window's thread is to stop answering, once (POST /__stub/window_hang); zero
  // when nobody asked.
  std::chrono::milliseconds take_window_hang();
  void set_base_url(std::string url);
  // Install and uninstall take effect after this long, as a background job would.
  std::chrono::milliseconds install_delay{300};

 private:
  Answer route(const std::string& method, const std::string& path, const json& body);
  StubScreen screen_now() const;  // under the mutex
  Answer control(const std::string& method, const std::string& path, const json& body);
  json app_json(std::size_t index) const;
  void apply_pending();
  void reset_state();

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Scripted> scripts_;
  std::vector<RecordedRequest> requests_;
  std::chrono::milliseconds delay_{0};
  std::chrono::milliseconds window_hang_{0};
  bool noise_ = false;
  std::string base_url_;

  // Simulated device.
  std::string orientation_;
  double scale_ = 1.0;
  json scale_value_;
  std::string resolution_;
  bool fullscreen_ = false, ontop_ = false, minimized_ = false, devtools_ = false, remote_visible_ = true;
  std::size_t remote_type_ = 0;
  struct Focus {
    int column = 0, row = 0;
  } focus_;
  std::string launched_;
  std::chrono::steady_clock::time_point launched_at_;
  struct App {
    std::string id, name, version, type, install_date, path, entry;
  };
  std::vector<App> apps_;
  struct Pending {
    std::chrono::steady_clock::time_point due;
    bool install;
    App app;
  };
  std::vector<Pending> pending_;
};

// The HTTP server around a StubState, on its own thread and event loop.
class StubSimulator {
 public:
  // Listens on host:port (port 0: any free port). "localhost" listens on 127.0.0.1 and ::1.
  StubSimulator(const std::string& host = "127.0.0.1", unsigned short port = 0);
  ~StubSimulator();
  StubSimulator(const StubSimulator&) = delete;
  StubSimulator& operator=(const StubSimulator&) = delete;

  unsigned short port() const { return port_; }
  std::string url() const;
  StubState& state() { return *state_; }
  // For what outlives the server, as the stub's window does until the process ends.
  std::shared_ptr<StubState> shared_state() { return state_; }
  // Called on the stub's thread after POST /system/close was answered.
  void on_close(std::function<void()> callback);
  // Connections accepted so far, and of those the ones still open.
  int connections_accepted() const;
  int connections_open() const;
  // Logs "METHOD target -> status" lines to standard error.
  void log_requests(bool on);
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<StubState> state_;
  unsigned short port_ = 0;
  std::string host_;
};

}  // namespace kavro::stub
