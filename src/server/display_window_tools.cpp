// The display, window and on-screen remote tools, and the display text.
#include <charconv>
#include <cmath>

#include "server/tool_arguments.hpp"
#include "server/simulator_mcp_server.hpp"
#include "server/tool_table.hpp"
#include "server/tool_texts.hpp"
#include "validation/conversions.hpp"
#include "validation/validators.hpp"
#include "text/value_text.hpp"

namespace kavro {

namespace asio = boost::asio;

namespace {

// 100 times the scale, truncated toward zero (0.29 gives 28), as a whole number of any size: a
// simulator may answer with any finite scale. Past the range of a double the product is the
// scale's own digits followed by two zeros, which is exact since such a scale is a whole number.
std::string percent_of(double scale) {
  char digits[400];
  const double percent = std::trunc(scale * 100.0) + 0.0;  // + 0.0: no "-0"
  const bool finite = std::isfinite(percent);
  char* end = std::to_chars(digits, digits + sizeof digits, finite ? percent : scale,
                            std::chars_format::fixed, 0).ptr;
  return std::string(digits, end) + (finite ? "" : "00");
}

std::string device_text(const json& device, const char* name) {
  auto it = device.find(name);
  return it == device.end() || it->is_null() ? "Unknown" : value_to_text(*it);
}

asio::awaitable<ToolResult> _handle_set_orientation(KavroSimulatorMCPServer& self, const json& arguments, const Progress&) {
  const json orientation = arg_or(arguments, "orientation", "");
  require_valid(validate_orientation(orientation), "Invalid orientation");
  const KavroSimulatorMCPServer::Operation operation = [&self, orientation] { return self.api_client.set_orientation(orientation); };
  const std::string done = "Display orientation set to: " + value_to_text(orientation);
  const json fields = {{"orientation", orientation}};
  co_return co_await self._call_ignoring_answer(operation, done, "Failed to set orientation", fields);
}

asio::awaitable<ToolResult> _handle_set_scale(KavroSimulatorMCPServer& self, const json& arguments, const Progress&) {
  const json scale = arg_or(arguments, "scale", 1.0);
  require_valid(validate_scale(scale), "Invalid scale");
  const KavroSimulatorMCPServer::Operation operation = [&self, scale] { return self.api_client.set_scale(scale); };
  const std::string done = "Display scale set to: " + value_to_text(scale) + "x (" +
                           percent_of(to_real(scale).value_or(0.0)) + "%)";
  const json fields = {{"scale", scale}};
  co_return co_await self._call_ignoring_answer(operation, done, "Failed to set scale", fields);
}

asio::awaitable<ToolResult> _handle_set_resolution(KavroSimulatorMCPServer& self, const json& arguments, const Progress&) {
  const json resolution = arg_or(arguments, "resolution", "1920*1080");
  require_valid(validate_resolution(resolution), "Invalid resolution");
  const KavroSimulatorMCPServer::Operation operation = [&self, resolution] { return self.api_client.set_resolution(resolution); };
  const std::string done = "Display resolution set to: " + value_to_text(resolution);
  const json fields = {{"resolution", resolution}};
  co_return co_await self._call_ignoring_answer(operation, done, "Failed to set resolution", fields);
}

asio::awaitable<ToolResult> _handle_toggle_fullscreen(KavroSimulatorMCPServer& self, const json&, const Progress&) {
  const KavroSimulatorMCPServer::Operation operation = [&self] { return self.api_client.toggle_fullscreen(); };
  const std::string done = "Fullscreen mode toggled successfully";
  co_return co_await self._call_ignoring_answer(operation, done, "Failed to toggle fullscreen", kNoFields);
}

asio::awaitable<ToolResult> _handle_get_display_info(KavroSimulatorMCPServer& self, const json&, const Progress&) {
  std::exception_ptr failure;
  try {
    std::optional<DisplayInfo> info;
    {
      auto scope = self.api_client.scoped();
      info = co_await self.api_client.get_display_info();
    }
    co_return text_result(_format_display_info(*info));
  } catch (...) {
    failure = std::current_exception();
  }
  co_return co_await self._fail("Failed to get display info", failure, kNoFields);
}

asio::awaitable<ToolResult> _handle_set_always_on_top(KavroSimulatorMCPServer& self, const json&, const Progress&) {
  const KavroSimulatorMCPServer::Operation operation = [&self] { return self.api_client.set_always_on_top(); };
  const std::string done = "Always on top mode toggled successfully";
  co_return co_await self._call_ignoring_answer(operation, done, "Failed to set always on top", kNoFields);
}

asio::awaitable<ToolResult> _handle_minimize_window(KavroSimulatorMCPServer& self, const json&, const Progress&) {
  const KavroSimulatorMCPServer::Operation operation = [&self] { return self.api_client.minimize_window(); };
  const std::string done = "Window minimized successfully";
  co_return co_await self._call_ignoring_answer(operation, done, "Failed to minimize window", kNoFields);
}

asio::awaitable<ToolResult> _handle_open_devtools(KavroSimulatorMCPServer& self, const json&, const Progress&) {
  const KavroSimulatorMCPServer::Operation operation = [&self] { return self.api_client.open_devtools(); };
  const std::string done = "Developer tools opened successfully";
  co_return co_await self._call_ignoring_answer(operation, done, "Failed to open devtools", kNoFields);
}

asio::awaitable<ToolResult> _handle_change_remote_type(KavroSimulatorMCPServer& self, const json& arguments, const Progress&) {
  const json type = arg_or(arguments, "type", "basic");
  require_valid(validate_remote_type(type), "Invalid remote type");
  const KavroSimulatorMCPServer::Operation operation = [&self, type] { return self.api_client.change_remote_type(type); };
  const std::string done = "Remote control type changed to: " + value_to_text(type);
  const json fields = {{"remote_type", type}};
  co_return co_await self._call_ignoring_answer(operation, done, "Failed to change remote type", fields);
}

asio::awaitable<ToolResult> _handle_toggle_remote_visibility(KavroSimulatorMCPServer& self, const json&, const Progress&) {
  const KavroSimulatorMCPServer::Operation operation = [&self] { return self.api_client.toggle_remote_visibility(); };
  const std::string done = "Remote control visibility toggled successfully";
  co_return co_await self._call_ignoring_answer(operation, done, "Failed to toggle remote visibility", kNoFields);
}

// Catalogue order.
const ToolEntry kDisplayWindowTools[] = {
    {"set_orientation",
     "Set the display orientation of the Kavro TV simulator. Available orientations: landscape "
      "(standard TV orientation - wider than tall), portrait (rotated 90 degrees - taller than "
      "wide)",
     []() -> json {
       return {{"orientation",
        {{"type", "string"},
         {"description",
          "Display orientation. Options: 'landscape' - Standard TV orientation (wider than tall), "
          "'portrait' - Rotated 90 degrees (taller than wide)"},
         {"enum", {"portrait", "landscape"}}}}};
     },
     {"orientation"},
     &_handle_set_orientation},
    {"set_scale",
     "Set the display scale of the Kavro TV simulator. Available scales: 1 (100% - full size), "
      "0.75 (75% - slightly reduced), 0.5 (50% - half size), 0.25 (25% - quarter size)",
     []() -> json {
       return {{"scale",
        {{"type", "number"},
         {"description",
          "Display scale factor. Options: 1 - 100% (full size), 0.75 - 75% (slightly reduced), 0.5 "
          "- 50% (half size), 0.25 - 25% (quarter size)"},
         {"enum", {1, 0.75, 0.5, 0.25}}}}};
     },
     {"scale"},
     &_handle_set_scale},
    {"set_resolution",
     "Set the display resolution of the Kavro TV simulator. Available resolutions: 1920*1080 "
      "(Full HD - standard Kavro TV), 3840*1080 (Ultra-wide HD - 42:9 aspect ratio)",
     []() -> json {
       return {{"resolution",
        {{"type", "string"},
         {"description",
          "Display resolution. Options: '1920*1080' - Full HD (standard Kavro TV), '3840*1080' - "
          "Ultra-wide HD (42:9 aspect ratio)"},
         {"enum", {"1920*1080", "3840*1080"}}}}};
     },
     {"resolution"},
     &_handle_set_resolution},
    {"toggle_fullscreen",
     "Toggle fullscreen mode for the simulator display (switches current state)",
     nullptr,
     {},
     &_handle_toggle_fullscreen},
    {"get_display_info",
     "Get current display information and settings",
     nullptr,
     {},
     &_handle_get_display_info},
    {"set_always_on_top",
     "Toggle the always on top state of the Kavro TV simulator window. Each call switches between "
      "always on top and normal window modes - first call enables always on top, second call "
      "disables it, and so on.",
     nullptr,
     {},
     &_handle_set_always_on_top},
    {"minimize_window",
     "Minimize the Kavro TV simulator window",
     nullptr,
     {},
     &_handle_minimize_window},
    {"open_devtools",
     "Open the developer tools for the Kavro TV simulator",
     nullptr,
     {},
     &_handle_open_devtools},
    {"change_remote_type",
     "Change the type of remote control displayed in the simulator. Available types: basic "
      "(standard TV remote with essential buttons), smart2016 (advanced smart remote with "
      "touchpad), smartsignage (remote for digital signage applications), hotel (simplified remote "
      "for hotel TV environments)",
     []() -> json {
       return {{"type",
        {{"type", "string"},
         {"description",
          "Type of remote control to display. Options: 'basic' - Standard TV remote (default), "
          "'smart2016' - Smart remote with touchpad, 'smartsignage' - Digital signage remote, "
          "'hotel' - Hotel TV remote"},
         {"enum", {"basic", "smart2016", "smartsignage", "hotel"}}}}};
     },
     {"type"},
     &_handle_change_remote_type},
    {"toggle_remote_visibility",
     "Toggle the visibility of the remote control in the simulator. Each call switches between "
      "visible and hidden states - first call makes it hidden, second call makes it visible, and "
      "so on.",
     nullptr,
     {},
     &_handle_toggle_remote_visibility},
};

}  // namespace

std::string _format_display_info(const DisplayInfo& info) {
  std::string text = "Display Information:\nOrientation: " + info.orientation +
                     "\nScale: " + format_real(info.scale) + "x (" +
                     percent_of(info.scale) + "%)\nResolution: " + info.resolution +
                     "\nFullscreen: " + (info.fullscreen ? "Enabled" : "Disabled") +
                     "\n\nDevice Information:";
  if (!info.device.empty())
    text += "\n  ID: " + device_text(info.device, "id") + "\n  Name: " + device_text(info.device, "name") +
            "\n  Screen: " + device_text(info.device, "screenWidth") + "x" +
            device_text(info.device, "screenHeight");
  return text;
}

std::span<const ToolEntry> display_window_tools() { return kDisplayWindowTools; }

}  // namespace kavro
