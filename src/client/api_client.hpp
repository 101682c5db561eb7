#pragma once
// SimulatorAPIClient: the one client of the simulator's REST API.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/records.hpp"
#include "json.hpp"
#include "client/simulator_config.hpp"
#include "http_client/http_request.hpp"
#include "logging/logger.hpp"

namespace kavro {

class SimulatorAPIClient {
 public:
  // An HTTP session: the settings fixed when it was opened and its pool of kept-alive
  // connections. Requests keep a hold on the session they started with, so closing it never
  // strands a request in flight; closing it closes its idle connections.
  struct Session {
    explicit Session(long long timeout) : timeout_ms(timeout) {}
    long long timeout_ms;
    bool closed = false;
    ConnectionPool pool;
  };

  // Scoped use: entry opens a session when none is open, exit closes it once the last
  // overlapping scope has left (so one call's exit never takes another call's session).
  class Scope {
   public:
    explicit Scope(SimulatorAPIClient& client);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    SimulatorAPIClient& client_;
  };

  // Without a configuration, reads KAVRO_SIMULATOR_URL and KAVRO_SIMULATOR_TIMEOUT;
  // a malformed value throws ValueError.
  SimulatorAPIClient();
  explicit SimulatorAPIClient(SimulatorConfig config);
  ~SimulatorAPIClient();

  static SimulatorConfig _get_default_config();

  Scope scoped() { return Scope(*this); }
  void _ensure_session();
  void close();

  std::string _get_url(const std::string& endpoint) const;
  // Coroutine parameters here are views and references: every caller awaits at once, and
  // g++ 12 mishandles by-value temporaries that live across a co_await which throws.
  boost::asio::awaitable<json> _make_request(std::string_view method, std::string_view endpoint,
                                             const json* data = nullptr, const json* params = nullptr);
  // The body as UTF-8 text, invalid sequences replaced.
  std::string _safe_read_text(const HttpResponse& response);
  // The decoded answer of a response (by its media type); a body declared as JSON that does
  // not parse throws ValueError. The status is not looked at here.
  json _decode_answer(const HttpResponse& response);

  const std::string& get_base_url() const { return config.base_url; }
  void update_config(const json& values);

  // Endpoint operations.
  boost::asio::awaitable<json> press_key(const json& key);  // the default duration
  boost::asio::awaitable<json> press_key(const json& key, const json& duration);
  boost::asio::awaitable<json> get_remote_keys();  // {"keys": [RemoteKey...], "totalKeys": n}
  boost::asio::awaitable<RemoteControlInfo> get_remote_control_info();
  boost::asio::awaitable<json> get_remote_info();
  boost::asio::awaitable<json> install_app(const json& path, const json& app_type);
  boost::asio::awaitable<json> uninstall_app(const json& app_id);
  boost::asio::awaitable<std::pair<std::vector<AppInfo>, json>> list_apps();  // apps, totalApps
  boost::asio::awaitable<AppInfo> get_app_status(const std::string& app_id);
  boost::asio::awaitable<json> launch_app(const json& app_id);
  boost::asio::awaitable<json> get_simulator_info();
  boost::asio::awaitable<json> set_orientation(const json& orientation);
  boost::asio::awaitable<json> set_scale(const json& scale);
  boost::asio::awaitable<json> set_resolution(const json& resolution);
  boost::asio::awaitable<json> toggle_fullscreen();
  boost::asio::awaitable<DisplayInfo> get_display_info();
  boost::asio::awaitable<json> set_always_on_top(std::optional<bool> ontop = std::nullopt);
  boost::asio::awaitable<json> minimize_window();
  boost::asio::awaitable<json> close_simulator();
  boost::asio::awaitable<json> open_devtools();
  boost::asio::awaitable<json> change_remote_type(const json& remote_type);
  boost::asio::awaitable<json> toggle_remote_visibility(std::optional<bool> show = std::nullopt);
  boost::asio::awaitable<SimulatorStatus> check_connection();
  boost::asio::awaitable<bool> test_connection();
  boost::asio::awaitable<bool> wait_for_connection(long long timeout_seconds = 30);

  Logger& logger;
  SimulatorConfig config;
  std::shared_ptr<Session> session;

 private:
  int scopes_ = 0;
};

}  // namespace kavro
