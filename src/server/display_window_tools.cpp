// The display, window and on-screen remote tools, and the display text.
#include <charconv>
#include <cmath>

#include "server/schema_choices.hpp"
#include "server/tool_declaration.hpp"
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
  // 400 characters hold any finite double written out in full: the largest has 309 digits, and a
  // minus sign makes 310. The end pointer that to_chars returns is used without looking at its
  // error code, which rests on this size.
  char digits[400];
  // For 0.29 the product is 28.999999999999996, so trunc gives 28. A small negative scale such as
  // -0.001 truncates to -0.0, and adding 0.0 turns that into a plain 0.
  const double percent = std::trunc(scale * 100.0) + 0.0;  // + 0.0: no "-0"
  // The product can overflow while the scale itself is finite: 1e307 times 100 is infinity. The
  // scale is then printed in its place, and the two zeros added at the end do the multiplication.
  const bool finite = std::isfinite(percent);
  // Fixed notation with precision 0 gives digits without a point or an exponent. Nothing is
  // rounded by it, since the finite value printed is a whole number in either case.
  char* end = std::to_chars(digits, digits + sizeof digits, finite ? percent : scale,
                            std::chars_format::fixed, 0).ptr;
  return std::string(digits, end) + (finite ? "" : "00");
}

// One field of the simulator's device record as text. A missing field and a null one both read
// "Unknown", so a partial record still gives complete lines. Other values go through
// value_to_text, so a number such as a screen width needs no case of its own.
std::string device_text(const json& device, const char* name) {
  auto it = device.find(name);
  return it == device.end() || it->is_null() ? "Unknown" : value_to_text(*it);
}

// The value is kept as json, and the same member is both sent to the simulator and worded in the
// answer, so the two cannot differ.
struct OrientationArguments {
  json orientation;
};
// The row ties the argument's name to the member the handler reads, to its schema and to its
// validator. The choices come from orientation_choices, but the description spells the options out
// by hand, so a new option has to be added to that text as well.
const Field<OrientationArguments> kOrientationFields[] = {
    {.name = "orientation",
     .member = into<&OrientationArguments::orientation>,
     .schema = {.type = "string",
                .description = "Display orientation. Options: 'landscape' - Standard TV orientation (wider than tall), "
                               "'portrait' - Rotated 90 degrees (taller than wide)",
                .choices = orientation_choices},
     .fallback = "",
     .check = {.validator = validate_orientation, .invalid = "Invalid orientation"},
     .required = true,
     .logged_as = "orientation"},
};

// The tools of this table share this pattern: call makes the request, text words the answer, and
// context.answer is given both. The lambdas hold the arguments by reference, and a coroutine does
// not copy what a reference parameter names, so the caller must keep the arguments alive until the
// answer has been awaited.
asio::awaitable<ToolResult> _handle_set_orientation(const OrientationArguments& a, ToolContext& context) {
  const auto call = [&a](SimulatorAPIClient& api) { return api.set_orientation(a.orientation); };
  // The text repeats the value that was asked for; the simulator's reply is passed in but not
  // read.
  const auto text = [&a](const json&) { return "Display orientation set to: " + value_to_text(a.orientation); };
  co_return co_await context.answer(call, text);
}

struct ScaleArguments {
  json scale;
};
// The percentages in the description are plain text, while the one in the answer is worked out by
// percent_of from the value given.
const Field<ScaleArguments> kScaleFields[] = {
    {.name = "scale",
     .member = into<&ScaleArguments::scale>,
     .schema = {.type = "number",
                .description = "Display scale factor. Options: 1 - 100% (full size), 0.75 - 75% (slightly reduced), "
                               "0.5 - 50% (half size), 0.25 - 25% (quarter size)",
                .choices = scale_choices},
     .fallback = 1.0,
     .check = {.validator = validate_scale, .invalid = "Invalid scale"},
     .required = true,
     .logged_as = "scale"},
};

asio::awaitable<ToolResult> _handle_set_scale(const ScaleArguments& a, ToolContext& context) {
  const auto call = [&a](SimulatorAPIClient& api) { return api.set_scale(a.scale); };
  const auto text = [&a](const json&) {
    // The scale is shown both as a factor and as a percentage: 0.75 ends in "x (75%)". to_real
    // gives an optional, and a value it cannot turn into a number counts as 0.0 here, so the
    // answer is still worded, with 0%.
    return "Display scale set to: " + value_to_text(a.scale) + "x (" + percent_of(to_real(a.scale).value_or(0.0)) +
           "%)";
  };
  co_return co_await context.answer(call, text);
}

struct ResolutionArguments {
  json resolution;
};
// A resolution is one string with an asterisk between width and height, not two numbers, and the
// fallback is written in the same form.
const Field<ResolutionArguments> kResolutionFields[] = {
    {.name = "resolution",
     .member = into<&ResolutionArguments::resolution>,
     .schema = {.type = "string",
                .description = "Display resolution. Options: '1920*1080' - Full HD (standard Kavro TV), '3840*1080' - "
                               "Ultra-wide HD (42:9 aspect ratio)",
                .choices = resolution_choices},
     .fallback = "1920*1080",
     .check = {.validator = validate_resolution, .invalid = "Invalid resolution"},
     .required = true,
     .logged_as = "resolution"},
};

asio::awaitable<ToolResult> _handle_set_resolution(const ResolutionArguments& a, ToolContext& context) {
  const auto call = [&a](SimulatorAPIClient& api) { return api.set_resolution(a.resolution); };
  const auto text = [&a](const json&) { return "Display resolution set to: " + value_to_text(a.resolution); };
  co_return co_await context.answer(call, text);
}

// Unlike the setters, this tool makes its answer from what the simulator returned, so the text
// function reads its parameter and hands the record to _format_display_info.
asio::awaitable<ToolResult> _handle_get_display_info(const NoArguments&, ToolContext& context) {
  const auto call = [](SimulatorAPIClient& api) { return api.get_display_info(); };
  const auto text = [](const std::optional<DisplayInfo>& info) { return _format_display_info(*info); };
  co_return co_await context.answer(call, text);
}

struct RemoteTypeArguments {
  json type;
};
// Clients know this argument as "type", which says little in a log, so logged_as gives it a longer
// name there. A rename for clients has to change the name and leave logged_as alone.
const Field<RemoteTypeArguments> kRemoteTypeFields[] = {
    {.name = "type",
     .member = into<&RemoteTypeArguments::type>,
     .schema = {.type = "string",
                .description = "Type of remote control to display. Options: 'basic' - Standard TV remote (default), "
                               "'smart2016' - Smart remote with touchpad, 'smartsignage' - Digital signage remote, "
                               "'hotel' - Hotel TV remote",
                .choices = remote_type_choices},
     .fallback = "basic",
     .check = {.validator = validate_remote_type, .invalid = "Invalid remote type"},
     .required = true,
     .logged_as = "remote_type"},
};

asio::awaitable<ToolResult> _handle_change_remote_type(const RemoteTypeArguments& a, ToolContext& context) {
  const auto call = [&a](SimulatorAPIClient& api) { return api.change_remote_type(a.type); };
  const auto text = [&a](const json&) { return "Remote control type changed to: " + value_to_text(a.type); };
  co_return co_await context.answer(call, text);
}

// The answer of a toggle or window action is not looked at: its text is fixed.
auto fixed(const char* done) {
  // The lambda holds only the pointer, so the characters must outlive it. The callers pass string
  // literals, which last as long as the program; text built at run time would need a copy here.
  return [done](const json&) { return std::string(done); };
}

// A toggle has no argument, and its reply is not read, so the text can say that the mode was
// switched but not which state it is in now.
asio::awaitable<ToolResult> _handle_toggle_fullscreen(const NoArguments&, ToolContext& context) {
  const auto call = [](SimulatorAPIClient& api) { return api.toggle_fullscreen(); };
  const auto text = fixed("Fullscreen mode toggled successfully");
  co_return co_await context.answer(call, text);
}

// Despite the name there is no wanted state to pass: the call flips the current one, which is why
// the text says "toggled".
asio::awaitable<ToolResult> _handle_set_always_on_top(const NoArguments&, ToolContext& context) {
  const auto call = [](SimulatorAPIClient& api) { return api.set_always_on_top(); };
  const auto text = fixed("Always on top mode toggled successfully");
  co_return co_await context.answer(call, text);
}

asio::awaitable<ToolResult> _handle_minimize_window(const NoArguments&, ToolContext& context) {
  const auto call = [](SimulatorAPIClient& api) { return api.minimize_window(); };
  const auto text = fixed("Window minimized successfully");
  co_return co_await context.answer(call, text);
}

asio::awaitable<ToolResult> _handle_open_devtools(const NoArguments&, ToolContext& context) {
  const auto call = [](SimulatorAPIClient& api) { return api.open_devtools(); };
  const auto text = fixed("Developer tools opened successfully");
  co_return co_await context.answer(call, text);
}

asio::awaitable<ToolResult> _handle_toggle_remote_visibility(const NoArguments&, ToolContext& context) {
  const auto call = [](SimulatorAPIClient& api) { return api.toggle_remote_visibility(); };
  const auto text = fixed("Remote control visibility toggled successfully");
  co_return co_await context.answer(call, text);
}

// The setters are marked Idempotent, since giving the same value twice asks for the same state.
// The toggles are marked Changes: a second call undoes the first, so repeating one is not
// harmless.
const DeclaredTool<OrientationArguments> kSetOrientation{
    "set_orientation",
    "Set the display orientation of the Kavro TV simulator. Available orientations: landscape "
    "(standard TV orientation - wider than tall), portrait (rotated 90 degrees - taller than "
    "wide)",
    {"Set the orientation", Effect::Idempotent}, kOrientationFields, _handle_set_orientation, {"Failed to set orientation"}};
const DeclaredTool<ScaleArguments> kSetScale{
    "set_scale",
    "Set the display scale of the Kavro TV simulator. Available scales: 1 (100% - full size), "
    "0.75 (75% - slightly reduced), 0.5 (50% - half size), 0.25 (25% - quarter size)",
    {"Set the scale", Effect::Idempotent}, kScaleFields, _handle_set_scale, {"Failed to set scale"}};
const DeclaredTool<ResolutionArguments> kSetResolution{
    "set_resolution",
    "Set the display resolution of the Kavro TV simulator. Available resolutions: 1920*1080 "
    "(Full HD - standard Kavro TV), 3840*1080 (Ultra-wide HD - 42:9 aspect ratio)",
    {"Set the resolution", Effect::Idempotent}, kResolutionFields, _handle_set_resolution, {"Failed to set resolution"}};
const DeclaredTool<NoArguments> kToggleFullscreen{
    "toggle_fullscreen", "Toggle fullscreen mode for the simulator display (switches current state)", {"Toggle fullscreen", Effect::Changes}, {},
    _handle_toggle_fullscreen, {"Failed to toggle fullscreen"}};
const DeclaredTool<NoArguments> kGetDisplayInfo{
    "get_display_info", "Get current display information and settings", {"Show the display settings", Effect::ReadOnly}, {}, _handle_get_display_info,
    {"Failed to get display info"}};
// Marked Changes and not Idempotent although its name begins with "set", because each call
// switches the state. The description tells the client so, as the name alone would mislead it.
const DeclaredTool<NoArguments> kSetAlwaysOnTop{
    "set_always_on_top",
    "Toggle the always on top state of the Kavro TV simulator window. Each call switches between "
    "always on top and normal window modes - first call enables always on top, second call "
    "disables it, and so on.",
    {"Toggle always on top", Effect::Changes}, {}, _handle_set_always_on_top, {"Failed to set always on top"}};
const DeclaredTool<NoArguments> kMinimizeWindow{
    "minimize_window", "Minimize the Kavro TV simulator window", {"Minimize the window", Effect::Changes}, {}, _handle_minimize_window, {"Failed to minimize window"}};
const DeclaredTool<NoArguments> kOpenDevtools{
    "open_devtools", "Open the developer tools for the Kavro TV simulator", {"Open the developer tools", Effect::Changes}, {}, _handle_open_devtools,
    {"Failed to open devtools"}};
const DeclaredTool<RemoteTypeArguments> kChangeRemoteType{
    "change_remote_type",
    "Change the type of remote control displayed in the simulator. Available types: basic "
    "(standard TV remote with essential buttons), smart2016 (advanced smart remote with "
    "touchpad), smartsignage (remote for digital signage applications), hotel (simplified remote "
    "for hotel TV environments)",
    {"Set the remote type", Effect::Idempotent}, kRemoteTypeFields, _handle_change_remote_type, {"Failed to change remote type"}};
const DeclaredTool<NoArguments> kToggleRemoteVisibility{
    "toggle_remote_visibility",
    "Toggle the visibility of the remote control in the simulator. Each call switches between "
    "visible and hidden states - first call makes it hidden, second call makes it visible, and "
    "so on.",
    {"Toggle the remote's visibility", Effect::Changes}, {}, _handle_toggle_remote_visibility, {"Failed to toggle remote visibility"}};

// Catalogue order.
const Tool* const kDisplayWindowTools[] = {
    &kSetOrientation, &kSetScale,       &kSetResolution, &kToggleFullscreen, &kGetDisplayInfo,
    &kSetAlwaysOnTop, &kMinimizeWindow, &kOpenDevtools,  &kChangeRemoteType, &kToggleRemoteVisibility};

}  // namespace

// Builds the text line by line from the record. The scale goes through format_real for the factor
// and percent_of for the percentage, so 0.5 gives 50%. The "Device Information:" heading is
// written whether or not there is a device, so the text keeps its shape.
std::string _format_display_info(const DisplayInfo& info) {
  std::string text = "Display Information:\nOrientation: " + info.orientation +
                     "\nScale: " + format_real(info.scale) + "x (" +
                     percent_of(info.scale) + "%)\nResolution: " + info.resolution +
                     "\nFullscreen: " + (info.fullscreen ? "Enabled" : "Disabled") +
                     "\n\nDevice Information:";
  // An empty device record leaves the heading with nothing below it. A record with some fields
  // gets all the lines, with "Unknown" in place of what it lacks, so a device without sizes reads
  // "UnknownxUnknown".
  if (!info.device.empty())
    text += "\n  ID: " + device_text(info.device, "id") + "\n  Name: " + device_text(info.device, "name") +
            "\n  Screen: " + device_text(info.device, "screenWidth") + "x" +
            device_text(info.device, "screenHeight");
  return text;
}

// The span points at the static array above, so it stays valid for the whole run, and its order is
// the catalogue's.
std::span<const Tool* const> display_window_tools() { return kDisplayWindowTools; }

}  // namespace kavro
