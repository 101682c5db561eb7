// One operation per endpoint of the simulator's REST API.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>

#include "client/api_client.hpp"
#include "types/value_error.hpp"
#include "util/errors.hpp"

namespace kavro {

namespace asio = boost::asio;

namespace {

const json& member_or(const json& answer, const char* name, const json& fallback) {
  if (answer.is_object())
    if (auto it = answer.find(name); it != answer.end()) return *it;
  return fallback;
}

// A record's object inside the answer; a missing member is a lookup failure.
const json& record_member(const json& answer, const char* name) {
  if (answer.is_object())
    if (auto it = answer.find(name); it != answer.end()) return *it;
  throw LookupError(name);
}

template <class Record>
std::vector<Record> records_of(const json& list) {
  std::vector<Record> out;
  if (!list.is_array()) {
    if (list.is_null()) return out;
    throw ValueError(std::string("expected a list, got ") + list.type_name());
  }
  out.reserve(list.size());
  for (const auto& item : list) out.push_back(Record::from_json(item));
  return out;
}

}  // namespace

asio::awaitable<json> SimulatorAPIClient::press_key(json key, json duration) {
  json body = {{"key", std::move(key)}, {"duration", std::move(duration)}};
  co_return co_await _make_request("POST", "/remote/press", std::move(body));
}

asio::awaitable<json> SimulatorAPIClient::get_remote_keys() {
  json answer = co_await _make_request("GET", "/remote/keys");
  static const json kNone = json::array();
  auto keys = records_of<RemoteKey>(member_or(answer, "keys", kNone));
  json list = json::array();
  for (const auto& k : keys)
    list.push_back({{"name", k.name}, {"id", k.id}, {"code", k.code}, {"description", k.description}});
  co_return json{{"keys", std::move(list)}, {"totalKeys", member_or(answer, "totalKeys", 0)}};
}

asio::awaitable<RemoteControlInfo> SimulatorAPIClient::get_remote_control_info() {
  json answer = co_await _make_request("GET", "/remotecontrol/info");
  co_return RemoteControlInfo::from_json(record_member(answer, "remoteControl"));
}

asio::awaitable<json> SimulatorAPIClient::get_remote_info() {
  co_return co_await _make_request("GET", "/remote/info");
}

asio::awaitable<json> SimulatorAPIClient::install_app(json path, json app_type) {
  json body = {{"path", std::move(path)}, {"type", std::move(app_type)}};
  co_return co_await _make_request("POST", "/app/install", std::move(body));
}

asio::awaitable<json> SimulatorAPIClient::uninstall_app(json app_id) {
  json body = {{"appId", std::move(app_id)}};
  co_return co_await _make_request("POST", "/app/uninstall", std::move(body));
}

asio::awaitable<std::pair<std::vector<AppInfo>, json>> SimulatorAPIClient::list_apps() {
  json answer = co_await _make_request("GET", "/app/list");
  static const json kNone = json::array();
  auto apps = records_of<AppInfo>(member_or(answer, "apps", kNone));
  co_return std::make_pair(std::move(apps), member_or(answer, "totalApps", 0));
}

asio::awaitable<AppInfo> SimulatorAPIClient::get_app_status(const std::string& app_id) {
  // The ID is one path segment: "/" and everything a segment cannot carry is percent-encoded.
  std::string segment = boost::urls::encode(app_id, boost::urls::pchars);
  json answer = co_await _make_request("GET", "/app/status/" + segment);
  co_return AppInfo::from_json(record_member(answer, "app"));
}

asio::awaitable<json> SimulatorAPIClient::launch_app(json app_id) {
  json body = {{"appId", std::move(app_id)}};
  co_return co_await _make_request("POST", "/app/launch", std::move(body));
}

asio::awaitable<json> SimulatorAPIClient::get_simulator_info() {
  co_return co_await _make_request("GET", "/simulator/info");
}

asio::awaitable<json> SimulatorAPIClient::set_orientation(json orientation) {
  json body = {{"orientation", std::move(orientation)}};
  co_return co_await _make_request("POST", "/display/orientation", std::move(body));
}

asio::awaitable<json> SimulatorAPIClient::set_scale(json scale) {
  json body = {{"scale", std::move(scale)}};
  co_return co_await _make_request("POST", "/display/scale", std::move(body));
}

asio::awaitable<json> SimulatorAPIClient::set_resolution(json resolution) {
  json body = {{"resolution", std::move(resolution)}};
  co_return co_await _make_request("POST", "/display/resolution", std::move(body));
}

asio::awaitable<json> SimulatorAPIClient::toggle_fullscreen() {
  co_return co_await _make_request("GET", "/display/fullscreen");
}

asio::awaitable<DisplayInfo> SimulatorAPIClient::get_display_info() {
  json answer = co_await _make_request("GET", "/display/info");
  co_return DisplayInfo::from_json(record_member(answer, "display"));
}

asio::awaitable<json> SimulatorAPIClient::set_always_on_top(std::optional<bool> ontop) {
  json body = json::object();
  if (ontop) body["ontop"] = *ontop;
  co_return co_await _make_request("POST", "/system/ontop", std::move(body));
}

asio::awaitable<json> SimulatorAPIClient::minimize_window() {
  co_return co_await _make_request("POST", "/system/minimize");
}

asio::awaitable<json> SimulatorAPIClient::close_simulator() {
  co_return co_await _make_request("POST", "/system/close");
}

asio::awaitable<json> SimulatorAPIClient::open_devtools() {
  co_return co_await _make_request("POST", "/devtools/open");
}

asio::awaitable<json> SimulatorAPIClient::change_remote_type(json remote_type) {
  json body = {{"type", std::move(remote_type)}};
  co_return co_await _make_request("POST", "/remotecontrol/change", std::move(body));
}

asio::awaitable<json> SimulatorAPIClient::toggle_remote_visibility(std::optional<bool> show) {
  json body = json::object();
  if (show) body["show"] = *show;
  co_return co_await _make_request("POST", "/remotecontrol/show", std::move(body));
}

asio::awaitable<SimulatorStatus> SimulatorAPIClient::check_connection() {
  std::exception_ptr failure;
  try {
    json answer = co_await _make_request("GET", "/status");
    co_return SimulatorStatus::from_json(answer);
  } catch (...) {
    failure = std::current_exception();
  }
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() == asio::cancellation_type::none)
    logger.error("Connection check failed", failure);
  std::rethrow_exception(failure);
}

asio::awaitable<bool> SimulatorAPIClient::test_connection() {
  std::exception_ptr failure;
  try {
    co_await check_connection();
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) std::rethrow_exception(failure);
  logger.debug("Connection test failed", {{"error", error_text(failure)}});
  co_return false;
}

asio::awaitable<bool> SimulatorAPIClient::wait_for_connection(long long timeout_seconds) {
  const auto start = std::chrono::steady_clock::now();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(timeout_seconds)) {
    if (co_await test_connection()) co_return true;
    timer.expires_after(std::chrono::seconds(1));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return false;
}

}  // namespace kavro
