// The screen tools of the full tool set: screenshots, key sequences that can end with one, and
// the simulator's output.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "errors/errors.hpp"
#include "capture/window_capture.hpp"
#include "server/schema_choices.hpp"
#include "server/screenshots.hpp"
#include "server/tool_declaration.hpp"
#include "server/tool_table.hpp"
#include "text/value_text.hpp"
#include "validation/conversions.hpp"
#include "validation/screen_validators.hpp"
#include "validation/vocabularies.hpp"

namespace kavro {

namespace asio = boost::asio;

namespace {

// A key of a sequence failed: its text says how far the sequence came and with what it stopped.
class KeySequenceStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ScreenshotArguments {
  ImageFormat format;
  long long quality;
  long long max_width;
  std::optional<std::string> save_to;
  bool wait_until_still;
  long long still_timeout_ms;
};
const Field<ScreenshotArguments> kScreenshotFields[] = {
    {.name = "format",
     .member = into<&ScreenshotArguments::format>,
     .schema = {.type = "string",
                .description = "Image format: 'png' (default, exact) or 'jpeg' (smaller)",
                .choices = image_format_choices,
                .shows_default = true},
     .fallback = "png",
     .check = {.one_of = "Format", .invalid = "Invalid format"}},
    {.name = "quality",
     .member = into<&ScreenshotArguments::quality>,
     .schema = {.type = "number",
                .description = "JPEG quality from 1 to 100 (default: 80)",
                .shows_default = true,
                .range = IntegerRange{1, 100}},
     .fallback = 80,
     .check = {.within = {.noun = "Quality", .one_text = true}, .invalid = "Invalid quality"}},
    {.name = "max_width",
     .member = into<&ScreenshotArguments::max_width>,
     .schema = {.type = "number",
                .description =
                    "Largest width in pixels; a wider window is scaled down, aspect kept, never enlarged (default: 1280)",
                .shows_default = true,
                .range = IntegerRange{16, kWidestPicture}},
     .fallback = 1280,
     .check = {.within = {.noun = "Maximum width", .one_text = true}, .invalid = "Invalid maximum width"}},
    {.name = "save_to",
     .member = into<&ScreenshotArguments::save_to>,
     .schema = {.type = "string",
                .description = "Write the image to a new file at this path instead of returning it (its folder must "
                               "exist; the name ends in .png, or .jpg or .jpeg for JPEG; a file that exists is never "
                               "replaced); the answer links to the file"},
     .fallback = nullptr,
     .check = {.validator = validate_save_to, .invalid = "Invalid save_to"},
     .logged_as = "save_to"},
    {.name = "wait_until_still",
     .member = into<&ScreenshotArguments::wait_until_still>,
     .schema = {.type = "boolean",
                .description = "Wait until two captures in a row are the same (after a launch or an animation; default: "
                               "false)",
                .shows_default = true},
     .fallback = false,
     .check = {.validator = validate_still_wait, .invalid = "Invalid wait_until_still"}},
    {.name = "still_timeout_ms",
     .member = into<&ScreenshotArguments::still_timeout_ms>,
     .schema = {.type = "number",
                .description = "How long to wait for a still screen in milliseconds (default: 5000)",
                .shows_default = true,
                .range = IntegerRange{0, 30000}},
     .fallback = 5000,
     .check = {.within = {.noun = "Still timeout", .unit = " milliseconds"}, .invalid = "Invalid still timeout"}},
};

ShotRequest shot_request(const ScreenshotArguments& a) {
  ShotRequest request;
  request.format = a.format;
  request.quality = static_cast<int>(a.quality);
  request.max_width = static_cast<int>(a.max_width);
  request.save_to = a.save_to;
  if (a.wait_until_still) request.wait_until_still_ms = a.still_timeout_ms;
  return request;
}

asio::awaitable<ToolResult> _handle_take_screenshot(const ScreenshotArguments& a, ToolContext& context) {
  co_return ToolResult(co_await take_screenshot(context, shot_request(a)));
}

struct PressKeysArguments {
  json keys;
  WholeNumber delay_ms;
  json duration;  // as remote_press passes it on
  bool screenshot;
  long long settle_ms;
};
const Field<PressKeysArguments> kPressKeysFields[] = {
    {.name = "keys",
     .member = into<&PressKeysArguments::keys>,
     .schema = {.type = "array",
                .description = "Remote keys to press in order, for example [\"right\", \"right\", \"enter\"]",
                .more =
                    [] {
                      return json{{"items", {{"type", "string"}, {"enum", remote_key_choices()}}},
                                  {"minItems", 1},
                                  {"maxItems", kMaxKeySequence}};
                    }},
     .fallback = nullptr,
     .check = {.validator = validate_key_sequence, .invalid = "Invalid keys"},
     .required = true,
     .logged_as = "keys"},
    {.name = "delay_ms",
     .member = into<&PressKeysArguments::delay_ms>,
     .schema = {.type = "number",
                .description = "Pause between two presses in milliseconds (default: 300)",
                .shows_default = true,
                .range = IntegerRange{0, 10000}},
     .fallback = 300,
     .check = {.within = {.noun = "Delay", .unit = " milliseconds"}, .invalid = "Invalid delay"}},
    {.name = "duration",
     .member = into<&PressKeysArguments::duration>,
     .schema = {.type = "number",
                .description = "Duration of each press in milliseconds (default: 100)",
                .shows_default = true,
                .range = kPressDurations},
     .fallback = kDefaultPressDuration,
     .check = {.validator = validate_duration, .invalid = "Invalid duration"}},
    {.name = "screenshot",
     .member = into<&PressKeysArguments::screenshot>,
     .schema = {.type = "boolean",
                .description = "Take a screenshot after the last key (PNG, at most 1280 wide; default: false)",
                .shows_default = true},
     .fallback = false,
     .check = {.validator = validate_screenshot_flag, .invalid = "Invalid screenshot flag"}},
    {.name = "settle_ms",
     .member = into<&PressKeysArguments::settle_ms>,
     .schema = {.type = "number",
                .description = "Wait this long after the last key before the screenshot, in milliseconds (default: 500)",
                .shows_default = true,
                .range = IntegerRange{0, 10000}},
     .fallback = 500,
     .check = {.within = {.noun = "Settle time", .unit = " milliseconds"}, .invalid = "Invalid settle time"}},
};

asio::awaitable<ToolResult> _handle_press_keys(const PressKeysArguments& a, ToolContext& context) {
  const std::size_t total = a.keys.size();
  const auto delay = std::chrono::milliseconds(a.delay_ms.value);
  asio::steady_timer pause(co_await asio::this_coro::executor);
  std::string names;
  for (std::size_t i = 0; i < total; ++i) {
    if (i > 0 && delay.count() > 0) {
      pause.expires_after(delay);
      co_await pause.async_wait(asio::use_awaitable);  // a cancelled call stops here, before the next key
    }
    const json& key = a.keys[i];
    const auto call = [&key, &a](SimulatorAPIClient& api) { return api.press_key(key, a.duration); };
    const auto press = [&context, &call]() -> asio::awaitable<void> { co_await context.scoped(call); };
    if (const std::exception_ptr failure = co_await attempt(press))
      throw KeySequenceStopped("Pressed " + std::to_string(i) + " of " + std::to_string(total) + " keys; key " +
                               std::to_string(i + 1) + " (" + value_to_text(key) + ") failed: " +
                               format_error_for_response(failure));
    names += (i ? ", " : "") + value_to_text(key);
    if (context.progress) context.progress(static_cast<double>(i + 1), static_cast<double>(total));
  }
  ToolResult result = text_result("Pressed " + std::to_string(total) + (total == 1 ? " key: " : " keys: ") + names +
                                  " (" + value_to_text(a.duration) + "ms each, " + value_to_text(a.delay_ms.given) + "ms apart)");
  if (!a.screenshot) co_return result;
  pause.expires_after(std::chrono::milliseconds(a.settle_ms));
  co_await pause.async_wait(asio::use_awaitable);
  // The keys were pressed: a screenshot that cannot be taken says so beside that, as a failure.
  try {
    for (auto& item : co_await take_screenshot(context, ShotRequest{})) result.content.push_back(std::move(item));
  } catch (const CaptureError& e) {
    result.content[0]["text"] = result.content[0]["text"].get<std::string>() + "\n\nNo screenshot: " + e.what();
    result.is_error = true;
  }
  co_return result;
}

// A screenshot that could not be taken and a key sequence that stopped say what happened and what
// to do; any other failure reads as the dispatcher words it.
std::string screen_tool_failure(const std::exception_ptr& failure, ToolContext&) {
  try {
    std::rethrow_exception(failure);
  } catch (const KeySequenceStopped& stopped) {
    return stopped.what();
  } catch (const CaptureError& e) {
    return e.what();
  } catch (...) {
  }
  return format_error_for_response(failure);
}

struct OutputArguments {
  long long lines;
};
const Field<OutputArguments> kOutputFields[] = {
    {.name = "lines",
     .member = into<&OutputArguments::lines>,
     .schema = {.type = "number",
                .description = "How many of the last lines to show (default: 50)",
                .shows_default = true,
                .range = IntegerRange{1, 1000}},
     .fallback = 50,
     .check = {.within = {.noun = "Lines"}, .invalid = "Invalid lines"}},
};

// Reads no more than this much of the file's end: enough for 1000 long lines.
constexpr std::streamoff kOutputTail = 256 * 1024;

asio::awaitable<ToolResult> _handle_get_simulator_output(const OutputArguments& a, ToolContext&) {
  const std::string file = kSimulatorOutputFile;
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in)
    co_return text_result("No simulator output: " + file +
                          " does not exist. The server writes the simulator's output there when start_simulator "
                          "starts it; start the simulator with start_simulator, then ask again.");
  const std::streamoff size = in.tellg();
  const std::streamoff from = size > kOutputTail ? size - kOutputTail : 0;
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  in.seekg(from);
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  tail.resize(static_cast<std::size_t>(in.gcount()));
  if (from > 0)
    if (const auto first = tail.find('\n'); first != std::string::npos) tail.erase(0, first + 1);  // a cut line
  // Lines end with a line feed, or with a carriage return and a line feed (Windows programs).
  std::string lines;
  lines.reserve(tail.size());
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (tail[i] != '\r' || (i + 1 < tail.size() && tail[i + 1] != '\n')) lines += tail[i];
  tail = std::move(lines);
  if (!tail.empty() && tail.back() == '\n') tail.pop_back();
  if (tail.empty()) co_return text_result("The simulator has written no output yet (" + file + " is empty).");
  const auto wanted = static_cast<std::size_t>(a.lines);
  std::size_t start = tail.size(), count = 0;
  while (count < wanted) {
    const auto newline = start == 0 ? std::string::npos : tail.rfind('\n', start - 1);
    ++count;
    if (newline == std::string::npos) {
      start = 0;
      break;
    }
    start = newline + 1;
    if (count == wanted) break;
    start = newline;
  }
  co_return text_result("Last " + std::to_string(count) + (count == 1 ? " line" : " lines") +
                        " of the simulator's output (" + file + "):\n\n" + tail.substr(start));
}

const DeclaredTool<ScreenshotArguments> kTakeScreenshot{
    "take_screenshot",
    "Take a screenshot of the Kavro TV simulator's window as the user sees it (the TV screen and the "
    "on-screen remote): an image, or a file with save_to. Use it after key presses to see where the focus went",
    {"Take a screenshot of the simulator", Effect::ReadOnly}, kScreenshotFields, _handle_take_screenshot,
    {"Failed to take a screenshot", screen_tool_failure}};
const DeclaredTool<PressKeysArguments> kPressKeys{
    "press_keys",
    "Press a sequence of remote control keys on the Kavro TV simulator, one after another, in one call. "
    "Stops at the first key that fails and says how many were pressed; with screenshot, shows the screen after "
    "the last key",
    {"Press a sequence of remote keys", Effect::Changes}, kPressKeysFields, _handle_press_keys,
    {"Failed to press keys", screen_tool_failure}};
const DeclaredTool<OutputArguments> kGetSimulatorOutput{
    "get_simulator_output",
    "Get the last lines of what the simulator wrote to its output since start_simulator started it",
    {"Show the simulator's output", Effect::ReadOnly}, kOutputFields, _handle_get_simulator_output};

// Catalogue order.
const Tool* const kScreenTools[] = {&kTakeScreenshot, &kPressKeys, &kGetSimulatorOutput};

}  // namespace

std::span<const Tool* const> screen_tools() { return kScreenTools; }

}  // namespace kavro
