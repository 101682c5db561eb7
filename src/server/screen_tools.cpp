// The screen tools of the full tool set: key sequences, and the simulator's output.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "errors/errors.hpp"
#include "server/schema_choices.hpp"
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

struct PressKeysArguments {
  json keys;
  json delay_ms;
  json duration;
};
const Field<PressKeysArguments> kPressKeysFields[] = {
    {"keys", &PressKeysArguments::keys,
     {"array", "Remote keys to press in order, for example [\"right\", \"right\", \"enter\"]", nullptr, false,
      std::nullopt, std::nullopt,
      [] {
        return json{{"items", {{"type", "string"}, {"enum", remote_key_choices()}}},
                    {"minItems", 1},
                    {"maxItems", kMaxKeySequence}};
      }},
     nullptr, {validate_key_sequence, "Invalid keys"}, true, "keys"},
    {"delay_ms", &PressKeysArguments::delay_ms,
     {"number", "Pause between two presses in milliseconds (default: 300)", nullptr, true, 0, 10000}, 300,
     {validate_key_delay, "Invalid delay"}},
    {"duration", &PressKeysArguments::duration,
     {"number", "Duration of each press in milliseconds (default: 100)", nullptr, true, kMinPressDuration,
      kMaxPressDuration},
     kDefaultPressDuration, {validate_duration, "Invalid duration"}},
};

asio::awaitable<ToolResult> _handle_press_keys(const PressKeysArguments& a, ToolContext& context) {
  const std::size_t total = a.keys.size();
  const auto delay = std::chrono::milliseconds(*to_integer(a.delay_ms));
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
  co_return text_result("Pressed " + std::to_string(total) + (total == 1 ? " key: " : " keys: ") + names + " (" +
                        value_to_text(a.duration) + "ms each, " + value_to_text(a.delay_ms) + "ms apart)");
}

std::string key_sequence_failure(const std::exception_ptr& failure, ToolContext&) {
  try {
    std::rethrow_exception(failure);
  } catch (const KeySequenceStopped& stopped) {
    return stopped.what();
  } catch (...) {
  }
  return format_error_for_response(failure);
}

struct OutputArguments {
  json lines;
};
const Field<OutputArguments> kOutputFields[] = {
    {"lines", &OutputArguments::lines,
     {"number", "How many of the last lines to show (default: 50)", nullptr, true, 1, 1000}, 50,
     {validate_line_count, "Invalid lines"}},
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
  if (!tail.empty() && tail.back() == '\n') tail.pop_back();
  if (tail.empty()) co_return text_result("The simulator has written no output yet (" + file + " is empty).");
  const auto wanted = static_cast<std::size_t>(*to_integer(a.lines));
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

const DeclaredTool<PressKeysArguments> kPressKeys{
    "press_keys",
    "Press a sequence of remote control keys on the Kavro TV simulator, one after another, in one call. "
    "Stops at the first key that fails and says how many were pressed",
    {"Press a sequence of remote keys", Effect::Changes}, kPressKeysFields, _handle_press_keys,
    {"Failed to press keys", key_sequence_failure}};
const DeclaredTool<OutputArguments> kGetSimulatorOutput{
    "get_simulator_output",
    "Get the last lines of what the simulator wrote to its output since start_simulator started it",
    {"Show the simulator's output", Effect::ReadOnly}, kOutputFields, _handle_get_simulator_output};

// Catalogue order.
const Tool* const kScreenTools[] = {&kPressKeys, &kGetSimulatorOutput};

}  // namespace

std::span<const Tool* const> screen_tools() { return kScreenTools; }

}  // namespace kavro
