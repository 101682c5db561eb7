// The display, window and on-screen remote tools, and the display text.
#include <cmath>

#include "server/handler_support.hpp"
#include "server/server.hpp"
#include "util/conversions.hpp"
#include "util/validators.hpp"
#include "util/value_text.hpp"

namespace kavro {

namespace asio = boost::asio;
using S = KavroSimulatorMCPServer;

namespace {

const json kNoFields = json::object();

// 100 times the scale, truncated toward zero (0.29 gives 28).
long long percent_of(double scale) { return static_cast<long long>(std::trunc(scale * 100.0)); }

std::string device_text(const json& device, const char* name) {
  auto it = device.find(name);
  return it == device.end() || it->is_null() ? "Unknown" : value_to_text(*it);
}

}  // namespace

asio::awaitable<ToolResult> S::_call_unexamined(const Operation& operation,
                                                const std::string& done, const char* failure_message,
                                                const json& fields, const SourceLocation& where) {
  std::exception_ptr failure;
  try {
    {
      auto scope = api_client.scoped();
      co_await operation();
    }
    co_return text_result(done);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return co_await _fail(failure_message, failure, fields, where);
}

asio::awaitable<ToolResult> S::_handle_set_orientation(const json& arguments, const Progress&) {
  const json orientation = arg_or(arguments, "orientation", "");
  require_valid(validate_orientation(orientation), "Invalid orientation");
  const Operation operation = [this, orientation] { return api_client.set_orientation(orientation); };
  const std::string done = "Display orientation set to: " + value_to_text(orientation);
  const json fields = {{"orientation", orientation}};
  co_return co_await _call_unexamined(operation, done, "Failed to set orientation", fields);
}

asio::awaitable<ToolResult> S::_handle_set_scale(const json& arguments, const Progress&) {
  const json scale = arg_or(arguments, "scale", 1.0);
  require_valid(validate_scale(scale), "Invalid scale");
  const Operation operation = [this, scale] { return api_client.set_scale(scale); };
  const std::string done = "Display scale set to: " + value_to_text(scale) + "x (" +
                           std::to_string(percent_of(to_real(scale).value_or(0.0))) + "%)";
  const json fields = {{"scale", scale}};
  co_return co_await _call_unexamined(operation, done, "Failed to set scale", fields);
}

asio::awaitable<ToolResult> S::_handle_set_resolution(const json& arguments, const Progress&) {
  const json resolution = arg_or(arguments, "resolution", "1920*1080");
  require_valid(validate_resolution(resolution), "Invalid resolution");
  const Operation operation = [this, resolution] { return api_client.set_resolution(resolution); };
  const std::string done = "Display resolution set to: " + value_to_text(resolution);
  const json fields = {{"resolution", resolution}};
  co_return co_await _call_unexamined(operation, done, "Failed to set resolution", fields);
}

asio::awaitable<ToolResult> S::_handle_toggle_fullscreen(const json&, const Progress&) {
  const Operation operation = [this] { return api_client.toggle_fullscreen(); };
  const std::string done = "Fullscreen mode toggled successfully";
  co_return co_await _call_unexamined(operation, done, "Failed to toggle fullscreen", kNoFields);
}

asio::awaitable<ToolResult> S::_handle_get_display_info(const json&, const Progress&) {
  std::exception_ptr failure;
  try {
    std::optional<DisplayInfo> info;
    {
      auto scope = api_client.scoped();
      info = co_await api_client.get_display_info();
    }
    co_return text_result(_format_display_info(*info));
  } catch (...) {
    failure = std::current_exception();
  }
  co_return co_await _fail("Failed to get display info", failure, kNoFields);
}

asio::awaitable<ToolResult> S::_handle_set_always_on_top(const json&, const Progress&) {
  const Operation operation = [this] { return api_client.set_always_on_top(); };
  const std::string done = "Always on top mode toggled successfully";
  co_return co_await _call_unexamined(operation, done, "Failed to set always on top", kNoFields);
}

asio::awaitable<ToolResult> S::_handle_minimize_window(const json&, const Progress&) {
  const Operation operation = [this] { return api_client.minimize_window(); };
  const std::string done = "Window minimized successfully";
  co_return co_await _call_unexamined(operation, done, "Failed to minimize window", kNoFields);
}

asio::awaitable<ToolResult> S::_handle_open_devtools(const json&, const Progress&) {
  const Operation operation = [this] { return api_client.open_devtools(); };
  const std::string done = "Developer tools opened successfully";
  co_return co_await _call_unexamined(operation, done, "Failed to open devtools", kNoFields);
}

asio::awaitable<ToolResult> S::_handle_change_remote_type(const json& arguments, const Progress&) {
  const json type = arg_or(arguments, "type", "basic");
  require_valid(validate_remote_type(type), "Invalid remote type");
  const Operation operation = [this, type] { return api_client.change_remote_type(type); };
  const std::string done = "Remote control type changed to: " + value_to_text(type);
  const json fields = {{"remote_type", type}};
  co_return co_await _call_unexamined(operation, done, "Failed to change remote type", fields);
}

asio::awaitable<ToolResult> S::_handle_toggle_remote_visibility(const json&, const Progress&) {
  const Operation operation = [this] { return api_client.toggle_remote_visibility(); };
  const std::string done = "Remote control visibility toggled successfully";
  co_return co_await _call_unexamined(operation, done, "Failed to toggle remote visibility", kNoFields);
}

std::string S::_format_display_info(const DisplayInfo& info) const {
  std::string text = "Display Information:\nOrientation: " + info.orientation +
                     "\nScale: " + format_real(info.scale) + "x (" +
                     std::to_string(percent_of(info.scale)) + "%)\nResolution: " + info.resolution +
                     "\nFullscreen: " + (info.fullscreen ? "Enabled" : "Disabled") +
                     "\n\nDevice Information:";
  if (!info.device.empty())
    text += "\n  ID: " + device_text(info.device, "id") + "\n  Name: " + device_text(info.device, "name") +
            "\n  Screen: " + device_text(info.device, "screenWidth") + "x" +
            device_text(info.device, "screenHeight");
  return text;
}

}  // namespace kavro
