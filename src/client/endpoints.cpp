// One operation per endpoint of the simulator's REST API.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>

#include "client/api_client.hpp"
#include "errors/cancellation.hpp"
#include "errors/value_error.hpp"
#include "errors/errors.hpp"
#include "validation/vocabularies.hpp"

namespace kavro {

namespace asio = boost::asio;

namespace {

// Returns a reference, not a copy, to the named member, or to the fallback when the answer is no
// object or lacks the member. A member that is present but null comes back as null, without the
// fallback. The result is usable only while both the answer and the fallback live.
const json& member_or(const json& answer, const char* name, const json& fallback) {
  if (answer.is_object())
    if (auto it = answer.find(name); it != answer.end()) return *it;
  return fallback;
}

// A record's object inside the answer; a missing member is a lookup failure.
const json& record_member(const json& answer, const char* name) {
  // The shape is tested first so that an answer of another kind, such as a list, ends in the same
  // LookupError as a missing member. A member present as null passes here and is left to the
  // record's own checks.
  if (answer.is_object())
    if (auto it = answer.find(name); it != answer.end()) return *it;
  throw LookupError(name);
}

template <class Record>
std::vector<Record> records_of(const json& list) {
  std::vector<Record> out;
  if (!list.is_array()) {
    // A null list counts as empty; another non-list, such as a string or an object, throws.
    if (list.is_null()) return out;
    throw ValueError(std::string("expected a list, got ") + list.type_name());
  }
  out.reserve(list.size());
  // One malformed item throws and gives up the whole list, so callers never get a partial result.
  for (const auto& item : list) out.push_back(Record::from_json(item));
  return out;
}

}  // namespace

asio::awaitable<json> SimulatorAPIClient::press_key(const json& key) {
  static const json kDefaultDuration = kDefaultPressDuration;
  co_return co_await press_key(key, kDefaultDuration);
}

asio::awaitable<json> SimulatorAPIClient::press_key(const json& key, const json& duration) {
  // The body stays in this coroutine's frame because _make_request gets only its address and may
  // suspend while using it. The other POST bodies below follow the same pattern.
  const json body = {{"key", key}, {"duration", duration}};
  co_return co_await _make_request("POST", "/remote/press", &body);
}

asio::awaitable<json> SimulatorAPIClient::get_remote_keys() {
  json answer = co_await _make_request("GET", "/remote/keys");
  static const json kNone = json::array();
  // Going through RemoteKey checks every entry, and the list rebuilt from it carries just the four
  // known members.
  auto keys = records_of<RemoteKey>(member_or(answer, "keys", kNone));
  // A default json is null, so this start value makes an answer without keys yield [] instead of
  // null.
  json list = json::array();
  for (const auto& k : keys)
    list.push_back({{"name", k.name}, {"id", k.id}, {"code", k.code}, {"description", k.description}});
  // totalKeys is the simulator's own number, not the length of the list, so the two can differ.
  // The temporary made from 0 lives until the end of this expression, by which time it has been
  // copied.
  co_return json{{"keys", std::move(list)}, {"totalKeys", member_or(answer, "totalKeys", 0)}};
}

asio::awaitable<RemoteControlInfo> SimulatorAPIClient::get_remote_control_info() {
  json answer = co_await _make_request("GET", "/remotecontrol/info");
  // An answer without remoteControl throws LookupError, while a bad member inside it throws
  // ValueError.
  co_return RemoteControlInfo::from_json(record_member(answer, "remoteControl"));
}

asio::awaitable<json> SimulatorAPIClient::get_remote_info() {
  co_return co_await _make_request("GET", "/remote/info");
}

asio::awaitable<json> SimulatorAPIClient::install_app(const json& path, const json& app_type) {
  const json body = {{"path", path}, {"type", app_type}};
  co_return co_await _make_request("POST", "/app/install", &body);
}

asio::awaitable<json> SimulatorAPIClient::uninstall_app(const json& app_id) {
  // The nested braces form an object, here {"appId": ...}, because the inner pair starts with a
  // string.
  const json body = {{"appId", app_id}};
  co_return co_await _make_request("POST", "/app/uninstall", &body);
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
  // An app_id of "a/b" gives "/app/status/a%2Fb", and a "%" in it becomes "%25", so callers pass
  // the ID unencoded. The path is a named local because _make_request takes only a view of it.
  const std::string endpoint = "/app/status/" + segment;
  json answer = co_await _make_request("GET", endpoint);
  co_return AppInfo::from_json(record_member(answer, "app"));
}

asio::awaitable<json> SimulatorAPIClient::launch_app(const json& app_id) {
  const json body = {{"appId", app_id}};
  co_return co_await _make_request("POST", "/app/launch", &body);
}

asio::awaitable<json> SimulatorAPIClient::get_simulator_info() {
  co_return co_await _make_request("GET", "/simulator/info");
}

asio::awaitable<json> SimulatorAPIClient::set_orientation(const json& orientation) {
  const json body = {{"orientation", orientation}};
  co_return co_await _make_request("POST", "/display/orientation", &body);
}

asio::awaitable<json> SimulatorAPIClient::set_scale(const json& scale) {
  const json body = {{"scale", scale}};
  co_return co_await _make_request("POST", "/display/scale", &body);
}

asio::awaitable<json> SimulatorAPIClient::set_resolution(const json& resolution) {
  const json body = {{"resolution", resolution}};
  co_return co_await _make_request("POST", "/display/resolution", &body);
}

asio::awaitable<json> SimulatorAPIClient::toggle_fullscreen() {
  co_return co_await _make_request("GET", "/display/fullscreen");
}

asio::awaitable<DisplayInfo> SimulatorAPIClient::get_display_info() {
  json answer = co_await _make_request("GET", "/display/info");
  co_return DisplayInfo::from_json(record_member(answer, "display"));
}

asio::awaitable<json> SimulatorAPIClient::set_always_on_top(std::optional<bool> ontop) {
  // Starting from an object makes a call without a value send {} instead of null.
  json body = json::object();
  if (ontop) body["ontop"] = *ontop;
  co_return co_await _make_request("POST", "/system/ontop", &body);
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

asio::awaitable<json> SimulatorAPIClient::change_remote_type(const json& remote_type) {
  const json body = {{"type", remote_type}};
  co_return co_await _make_request("POST", "/remotecontrol/change", &body);
}

asio::awaitable<json> SimulatorAPIClient::toggle_remote_visibility(std::optional<bool> show) {
  json body = json::object();
  // This tests whether a value was given, not whether it is true, so an explicit false is sent.
  if (show) body["show"] = *show;
  co_return co_await _make_request("POST", "/remotecontrol/show", &body);
}

asio::awaitable<SimulatorStatus> SimulatorAPIClient::check_connection() {
  // The exception is carried out of the handler because co_await is not allowed in a catch block,
  // and the cancellation state must be awaited.
  std::exception_ptr failure;
  try {
    json answer = co_await _make_request("GET", "/status");
    // Parsing sits inside the try so that a malformed status record is logged like a failed
    // request.
    co_return SimulatorStatus::from_json(answer);
  } catch (...) {
    failure = std::current_exception();
  }
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (!is_cancelled(state, failure)) logger.error("Connection check failed", failure);
  std::rethrow_exception(failure);
}

asio::awaitable<bool> SimulatorAPIClient::test_connection() {
  std::exception_ptr failure;
  try {
    // The record is discarded: true means a well-formed status came back, whatever its success
    // member says.
    co_await check_connection();
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  // Cancellation has to leave as an exception; returned as false, it would look to
  // wait_for_connection like one more failed attempt.
  if (is_cancelled(state, failure)) std::rethrow_exception(failure);
  logger.debug("Connection test failed", {{"error", error_text(failure)}});
  co_return false;
}

asio::awaitable<bool> SimulatorAPIClient::wait_for_connection(long long timeout_seconds) {
  const auto start = std::chrono::steady_clock::now();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // The limit is tested only between attempts. With 30, an attempt begun at 29.5 seconds still
  // runs to its end and may return true; with 0 or less no attempt is made and the result is
  // false.
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(timeout_seconds)) {
    if (co_await test_connection()) co_return true;
    timer.expires_after(std::chrono::seconds(1));
    // Cancellation during the pause makes this wait throw, which ends the loop.
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return false;
}

}  // namespace kavro
