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
#include "server/screen_changes.hpp"
#include "server/screen_family.hpp"
#include "server/screen_rows.hpp"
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

// The checked arguments of one take_screenshot call, filled through kScreenshotFields.
// still_timeout_ms counts only when wait_until_still is true, and since stays text so that the
// answer can repeat it exactly as the client gave it.
struct ScreenshotArguments {
  ImageFormat format;
  long long quality;
  long long max_width;
  std::optional<std::string> save_to;
  bool wait_until_still;
  long long still_timeout_ms;
  std::optional<std::string> since;
};
// One row for each member of ScreenshotArguments, so a new argument needs both a member and a row.
// The two optional members fall back to nullptr, the others to the default that their description
// names.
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
    max_width_row<ScreenshotArguments>(
        into<&ScreenshotArguments::max_width>,
        "Largest width in pixels; a wider window is scaled down, aspect kept, never enlarged (default: 1280)",
        IntegerRange{16, kWidestPicture}),
    save_to_row<ScreenshotArguments>(
        into<&ScreenshotArguments::save_to>,
        "Write the image to a new file at this path instead of returning it (its folder must exist; the name ends in "
        ".png, or .jpg or .jpeg for JPEG; a file that exists is never replaced); the answer links to the file"),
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
    {.name = "since",
     .member = into<&ScreenshotArguments::since>,
     .schema = {.type = "string",
                .description = "The fingerprint of an earlier answer's picture: when the screen is the same, the "
                               "answer says so without an image; else it names the regions that changed"},
     .fallback = nullptr,
     .check = {.validator = validate_fingerprint, .invalid = "Invalid since"}},
};

// The narrowing to int depends on the ranges in kScreenshotFields, for example 1 to 100 for the
// quality. Leaving wait_until_still_ms empty is what makes take_screenshot settle for a single
// capture.
ShotRequest shot_request(const ScreenshotArguments& a) {
  ShotRequest request;
  request.format = a.format;
  request.quality = static_cast<int>(a.quality);
  request.max_width = static_cast<int>(a.max_width);
  request.save_to = a.save_to;
  if (a.wait_until_still) request.wait_until_still_ms = a.still_timeout_ms;
  request.names_fingerprint = true;
  return request;
}

// Width and height are those of the picture sent, not of the window, so that they fit the regions
// reported beside them. The keys have to agree with screenshot_output_schema.
json shot_data(const Shot& shot) {
  return {{"fingerprint", fingerprint_text(shot.frame->fingerprint)},
          {"width", shot.picture->width},
          {"height", shot.picture->height},
          {"format", image_format(shot.picture->format).name}};
}

// Since a picture the client has: the same screen is said in a line; else the picture comes
// with the regions that changed.
asio::awaitable<std::optional<ToolResult>> unchanged_since(const ScreenshotArguments& a, ToolContext& context,
                                                           std::uint64_t since) {
  const long long pid = co_await simulator_pid(context);
  const FramePtr now = co_await context.frames.capture(pid);
  // Nothing returned means that the screen differs, and the caller goes on to an ordinary
  // screenshot with a capture of its own.
  if (now->fingerprint != since) co_return std::nullopt;
  // The size is worked out without encoding a picture; it is the one a screenshot at this
  // max_width would have.
  const PictureSize size = picture_size(now->image, static_cast<int>(a.max_width));
  ToolResult result = text_result("The simulator's window (process " + std::to_string(pid) + ") is unchanged since " +
                                  *a.since + ": no new picture.");
  // There is no format here because no picture was made, which is why the schema does not require
  // one.
  result.structured = json{{"fingerprint", *a.since}, {"width", size.width}, {"height", size.height}, {"unchanged", true}};
  co_return result;
}

// With a usable since, the cheap comparison comes first and can end the call. Otherwise a
// screenshot is taken, its frame is remembered so that its fingerprint can serve as a later since,
// and, if since was given, the first text item and the structured data are extended with what
// changed.
asio::awaitable<ToolResult> _handle_take_screenshot(const ScreenshotArguments& a, ToolContext& context) {
  // Text that does not parse as a fingerprint leaves this empty, and the call then proceeds as if
  // since had not been given.
  const std::optional<std::uint64_t> since = a.since ? fingerprint_from(*a.since) : std::nullopt;
  if (since)
    if (std::optional<ToolResult> same = co_await unchanged_since(a, context, *since)) co_return std::move(*same);
  const Shot shot = co_await take_screenshot(context, shot_request(a));
  ToolResult result(shot.content);
  result.structured = shot_data(shot);
  co_await remember(context, shot.frame);
  if (since) {
    json& text = result.content[0]["text"];
    // The history may no longer know the older picture. An empty optional means just that, and is
    // answered differently from a known picture with an empty list of regions. Regions found are
    // in the capture's pixels, and passing the sent picture's width puts their boxes on the image
    // the client receives.
    const auto regions = context.history.changed_since(*since, *shot.frame);
    if (regions) {
      const Changes changes = co_await describe_regions(context, shot.frame, *regions, shot.picture->width, false);
      text = text.get<std::string>() + " Changed since " + *a.since + ": " + regions_text(changes) + ".";
      (*result.structured)["regions"] = regions_json(changes);
    } else {
      text = text.get<std::string>() + " What changed since " + *a.since + " is not known (that picture is too long ago).";
    }
    (*result.structured)["unchanged"] = false;
  }
  co_return result;
}

// The checked arguments of one press_keys call. delay_ms carries both the number used for the
// timer and the value as given, which the answer prints; duration is handed unchanged to the
// simulator's API.
struct PressKeysArguments {
  json keys;
  WholeNumber delay_ms;
  json duration;  // as remote_press passes it on
  bool screenshot;
  long long settle_ms;
  std::string report;  // "last" or "each"
  bool read;
};
// The list of keys is the one required argument. The handler compares report with "each" alone, so
// a further choice added to that row would behave as "last" until the handler learns it.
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
                .description = "The longest wait after the last key (and after each, with report each) for the screen "
                               "to be still, in milliseconds (default: 500); the answer says how long it took",
                .shows_default = true,
                .range = IntegerRange{0, 10000}},
     .fallback = 500,
     .check = {.within = {.noun = "Settle time", .unit = " milliseconds"}, .invalid = "Invalid settle time"}},
    {.name = "report",
     .member = into<&PressKeysArguments::report>,
     .schema = {.type = "string",
                .description = "Which changes to report: 'last' (default: the regions of the screen that changed, "
                               "from before the first key to after the last) or 'each' (those after each key)",
                .choices = [] { return json::array({"last", "each"}); },
                .shows_default = true},
     .fallback = "last",
     .check = {.one_of = "Report", .invalid = "Invalid report"}},
    {.name = "read",
     .member = into<&PressKeysArguments::read>,
     .schema = {.type = "boolean",
                .description = "Read the text of each region that changed (so that the answer says which label the "
                               "focus left and which it reached; default: false)",
                .shows_default = true},
     .fallback = false,
     .check = {.validator = validate_read_flag, .invalid = "Invalid read flag"}},
};

// What the keys did to the screen: for each key (with report each) and in all.
struct KeyChanges {
  // The key's text, as the answer shows it.
  std::string key;
  Settled settled;
  // Measured against the screen as it had settled after the key before, or against the screen
  // before the sequence for the first key.
  Changes changes;
};

// How the screen looked after keys, in a line: how long it took to be still, its fingerprint and
// what changed on the picture.
std::string screen_line(const Settled& s, const Changes& changes, int max_width) {
  // The size is stated because the boxes are in this picture's pixels, not the window's. A line
  // reads, for example, "Screen still after 320 ms (fingerprint ...); changed on the 1280x720
  // picture: nothing."
  const PictureSize size = picture_size(s.frame->image, max_width);
  return std::string(s.still ? "Screen still after " : "Screen still changing after ") + std::to_string(s.ms) +
         " ms (fingerprint " + fingerprint_text(s.frame->fingerprint) + "); changed on the " +
         std::to_string(size.width) + "x" + std::to_string(size.height) + " picture: " + regions_text(changes) + ".";
}

// The same facts as screen_line, as data. The screen object in press_keys_output_schema requires
// each of these keys, so the two change together.
json screen_data(const Settled& s, const Changes& changes, int max_width) {
  const PictureSize size = picture_size(s.frame->image, max_width);
  return {{"still", s.still},
          {"still_after_ms", s.ms},
          {"fingerprint", fingerprint_text(s.frame->fingerprint)},
          {"width", size.width},
          {"height", size.height},
          {"regions", regions_json(changes)}};
}

// Before the keys: the screen as it is, or why it cannot be seen (the keys are pressed all the same).
struct Seen {
  // Stays 0 when no simulator was found; it is used only together with a frame.
  long long pid = 0;
  FramePtr frame;
  // Set when looking failed with a CaptureError, and then frame is empty. The handler relies on
  // this pairing: without a frame it reads this text unchecked.
  std::optional<std::string> unseen;
};
// A CaptureError becomes a reason in the result instead of ending the call, because keys can be
// pressed without seeing the screen. Other exceptions pass through.
asio::awaitable<Seen> look_before(ToolContext& context) {
  Seen seen;
  try {
    seen.pid = co_await simulator_pid(context);
    FramePtr frame = co_await context.frames.capture(seen.pid);
    seen.frame = std::move(frame);
  } catch (const CaptureError& e) {
    seen.unseen = e.what();
  }
  co_return seen;
}

// Looks at the screen, presses the keys one by one, waits for the screen to settle (after each key
// or once at the end) and describes the difference. The text and the structured data are built
// side by side, and a screenshot is added last if asked for. A key that fails ends the call by an
// exception, so no result is returned for a partial sequence.
asio::awaitable<ToolResult> _handle_press_keys(const PressKeysArguments& a, ToolContext& context) {
  const std::size_t total = a.keys.size();
  const auto delay = std::chrono::milliseconds(a.delay_ms.value);
  const auto settle = std::chrono::milliseconds(a.settle_ms);
  const bool each = a.report == "each";
  asio::steady_timer pause(co_await asio::this_coro::executor);
  const Seen before = co_await look_before(context);
  // With report each, this is the baseline for the next key and moves forward after every one. It
  // is empty when the screen could not be seen, which turns off the looking between keys.
  FramePtr last = before.frame;
  std::vector<KeyChanges> by_key;
  std::string names;
  for (std::size_t i = 0; i < total; ++i) {
    // The pause falls between presses only: three keys 300 ms apart wait 600 ms in all. With
    // report each, the time to settle comes on top of it.
    if (i > 0 && delay.count() > 0) {
      pause.expires_after(delay);
      co_await pause.async_wait(asio::use_awaitable);  // a cancelled call stops here, before the next key
    }
    const json& key = a.keys[i];
    // Holds references to the key and the arguments, which is sound because the press is awaited
    // within this same turn of the loop.
    const auto call = [&key, &a](SimulatorAPIClient& api) { return api.press_key(key, a.duration); };
    const auto press = [&context, &call]() -> asio::awaitable<void> { co_await context.scoped(call); };
    // attempt hands the failure back as a value, so the message can be built here. Since i counts
    // the presses that succeeded, a failure on the third of five keys reads "Pressed 2 of 5 keys;
    // key 3 (...) failed".
    if (const std::exception_ptr failure = co_await attempt(press))
      throw KeySequenceStopped("Pressed " + std::to_string(i) + " of " + std::to_string(total) + " keys; key " +
                               std::to_string(i + 1) + " (" + value_to_text(key) + ") failed: " +
                               format_error_for_response(failure));
    names += (i ? ", " : "") + value_to_text(key);
    if (context.progress) context.progress(static_cast<double>(i + 1), static_cast<double>(total));
    if (each && last) {
      Settled settled = co_await settle_after_keys(context, before.pid, last, std::chrono::steady_clock::now(), settle);
      // The width of 1280 used throughout this handler is also the default of ShotRequest, so the
      // boxes lie on the picture that the screenshot option returns.
      Changes changes = co_await describe_changes(context, last, settled.frame, 1280, a.read);
      last = settled.frame;
      by_key.push_back({value_to_text(key), std::move(settled), std::move(changes)});
    }
  }
  // Taken straight after the loop, so that building the answer does not count towards the time the
  // screen took to be still.
  const auto keys_done = std::chrono::steady_clock::now();
  ToolResult result = text_result("Pressed " + std::to_string(total) + (total == 1 ? " key: " : " keys: ") + names +
                                  " (" + value_to_text(a.duration) + "ms each, " + value_to_text(a.delay_ms.given) + "ms apart)");
  json data = {{"pressed", total}, {"keys", a.keys}};
  std::string& text = result.content[0]["text"].get_ref<std::string&>();
  if (before.frame) {
    // Filled only with report last; with report each, the last key's settled screen already is the
    // final one and no second wait is needed.
    std::optional<Settled> in_all;
    if (!each) {
      Settled after = co_await settle_after_keys(context, before.pid, before.frame, keys_done, settle);
      in_all = std::move(after);
    }
    // Refers into by_key or in_all, neither of which changes from here on. With report each,
    // back() needs at least one entry, which holds because the sequence has a key and a frame was
    // seen before it.
    const Settled& settled = each ? by_key.back().settled : *in_all;
    // In all: from before the first key; the text read is that of each key's regions, with report each.
    const Changes changes = co_await describe_changes(context, before.frame, settled.frame, 1280, a.read && !each);
    // The answer names this frame's fingerprint, so the client can pass it to take_screenshot as
    // since and learn what changed after it.
    co_await remember(context, settled.frame);
    // by_key is empty with report last, so the loop then adds nothing and steps is left out of the
    // data.
    json steps = json::array();
    for (std::size_t i = 0; i < by_key.size(); ++i) {
      text += "\nKey " + std::to_string(i + 1) + " (" + by_key[i].key + "): still " +
              (by_key[i].settled.still ? "after " : "changing after ") + std::to_string(by_key[i].settled.ms) +
              " ms; changed: " + regions_text(by_key[i].changes) + ".";
      steps.push_back({{"key", by_key[i].key},
                       {"still", by_key[i].settled.still},
                       {"still_after_ms", by_key[i].settled.ms},
                       {"regions", regions_json(by_key[i].changes)}});
    }
    text += "\n" + screen_line(settled, changes, 1280);
    data["screen"] = screen_data(settled, changes, 1280);
    if (each) data["each"] = std::move(steps);
  } else {
    // The keys were pressed, so this is still a success; the data has unseen in place of screen,
    // which is why the schema requires neither.
    text += "\nWhat changed on the screen is not known: " + *before.unseen;
    data["unseen"] = *before.unseen;
  }
  result.structured = std::move(data);
  if (!a.screenshot) co_return result;
  // The keys were pressed: a screenshot that cannot be taken says so beside that, as a failure.
  try {
    // The defaults give an inline PNG at most 1280 wide, without a fingerprint in its text. It is
    // a fresh capture, so it can be later than the settled frame described above. The loop keeps
    // the temporary Shot alive, so its items can be moved out.
    for (auto& item : (co_await take_screenshot(context, ShotRequest{})).content) result.content.push_back(std::move(item));
  } catch (const CaptureError& e) {
    // What was pressed and seen stays in the text, with the reason after it. The answer is then
    // marked as an error and its structured data dropped.
    result.content[0]["text"] = result.content[0]["text"].get<std::string>() + "\n\nNo screenshot: " + e.what();
    result.is_error = true;
    result.structured.reset();
  }
  co_return result;
}

// A screenshot that could not be taken and a key sequence that stopped say what happened and what
// to do; any other failure reads as the dispatcher words it.
std::string screen_tool_failure(const std::exception_ptr& failure, ToolContext&) {
  // Rethrowing is how the type behind an exception_ptr is found. The two types caught by name
  // carry complete sentences for the client and are passed on unaltered; the rest fall through to
  // the common wording.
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

// The argument of get_simulator_output. The range of 1 to 1000 in kOutputFields lets the handler
// turn it into an unsigned count.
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

// Reads a bounded piece from the end of the file, drops a first line that may be cut, makes the
// line ends uniform, then walks backwards over line feeds to find where the wanted lines start. A
// missing file and an empty one are answered in words, not as failures.
asio::awaitable<ToolResult> _handle_get_simulator_output(const OutputArguments& a, ToolContext&) {
  const std::string file = kSimulatorOutputFile;
  // Opened at the end so that tellg gives the size, and in binary so that offsets count bytes and
  // carriage returns arrive untouched.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in)
    co_return text_result("No simulator output: " + file +
                          " does not exist. The server writes the simulator's output there when start_simulator "
                          "starts it; start the simulator with start_simulator, then ask again.");
  const std::streamoff size = in.tellg();
  // A file of 300 KB (307,200 bytes) is read from byte 45,056, which leaves exactly the last
  // 262,144 bytes.
  const std::streamoff from = size > kOutputTail ? size - kOutputTail : 0;
  std::string tail(static_cast<std::size_t>(size - from), '\0');
  in.seekg(from);
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  // Keeps only what was really read, in case the file became shorter after its size was taken;
  // otherwise zero bytes would end up in the answer.
  tail.resize(static_cast<std::size_t>(in.gcount()));
  if (from > 0)
    if (const auto first = tail.find('\n'); first != std::string::npos) tail.erase(0, first + 1);  // a cut line
  // Lines end with a line feed, or with a carriage return and a line feed (Windows programs).
  std::string lines;
  lines.reserve(tail.size());
  // Drops a carriage return before a line feed or at the very end, and keeps one inside a line:
  // "a\r\nb\rc\r" becomes "a\nb\rc".
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (tail[i] != '\r' || (i + 1 < tail.size() && tail[i + 1] != '\n')) lines += tail[i];
  tail = std::move(lines);
  // The last line feed ends a line and does not begin another; left in place, it would count as an
  // extra empty line.
  if (!tail.empty() && tail.back() == '\n') tail.pop_back();
  if (tail.empty()) co_return text_result("The simulator has written no output yet (" + file + " is empty).");
  const auto wanted = static_cast<std::size_t>(a.lines);
  // Each turn moves start back by one line. For "a\nb\nc" and two lines wanted, start goes from 5
  // to 4 (the "c"), steps back onto the line feed at 3, then stops at 2, giving "b\nc".
  std::size_t start = tail.size(), count = 0;
  while (count < wanted) {
    // At 0 nothing is left to search, and start - 1 would wrap around to the largest value and
    // search the whole text again.
    const auto newline = start == 0 ? std::string::npos : tail.rfind('\n', start - 1);
    ++count;
    if (newline == std::string::npos) {
      // The text ran out before the wanted number was reached: everything is shown, and count
      // holds the lines there really are.
      start = 0;
      break;
    }
    start = newline + 1;
    if (count == wanted) break;
    // Back onto the line feed itself, so that the next search begins before it and finds the
    // previous one.
    start = newline;
  }
  co_return text_result("Last " + std::to_string(count) + (count == 1 ? " line" : " lines") +
                        " of the simulator's output (" + file + "):\n\n" + tail.substr(start));
}

// Covers both answers of the tool, so only what they share is required: format comes with a
// picture, regions when the changes since an earlier picture are known, and unchanged whenever
// since was used.
json screenshot_output_schema() {
  return {{"type", "object"},
          {"properties",
           {{"fingerprint", {{"type", "string"}}},
            {"width", {{"type", "integer"}}},
            {"height", {{"type", "integer"}}},
            {"format", {{"type", "string"}}},
            {"unchanged", {{"type", "boolean"}}},
            {"regions", regions_schema()}}},
          {"required", {"fingerprint", "width", "height"}}};
}

// Describes what the handler puts in data. Only pressed and keys are always there; screen and
// unseen exclude each other, and each appears only with report each on a screen that could be
// seen.
json press_keys_output_schema() {
  const json screen = {{"type", "object"},
                       {"properties",
                        {{"still", {{"type", "boolean"}}},
                         {"still_after_ms", {{"type", "integer"}}},
                         {"fingerprint", {{"type", "string"}}},
                         {"width", {{"type", "integer"}}},
                         {"height", {{"type", "integer"}}},
                         {"regions", regions_schema()}}},
                       {"required", {"still", "still_after_ms", "fingerprint", "width", "height", "regions"}}};
  // One entry for each key pressed, in order. It has no fingerprint or size, because those are
  // given for the final screen alone.
  const json step = {{"type", "object"},
                     {"properties",
                      {{"key", {{"type", "string"}}},
                       {"still", {{"type", "boolean"}}},
                       {"still_after_ms", {{"type", "integer"}}},
                       {"regions", regions_schema()}}},
                     {"required", {"key", "still", "still_after_ms", "regions"}}};
  return {{"type", "object"},
          {"properties",
           {{"pressed", {{"type", "integer"}}},
            {"keys", {{"type", "array"}, {"items", {{"type", "string"}}}}},
            {"screen", screen},
            {"each", {{"type", "array"}, {"items", step}}},
            {"unseen", {{"type", "string"}}}}},
          {"required", {"pressed", "keys"}}};
}

// Ties the argument rows, the handler, the wording of failures and the output schema together
// under the name clients call.
const DeclaredTool<ScreenshotArguments> kTakeScreenshot{
    "take_screenshot",
    "Take a screenshot of the Kavro TV simulator's window as the user sees it (the TV screen and the "
    "on-screen remote): an image, or a file with save_to. Use it after key presses to see where the focus went",
    {"Take a screenshot of the simulator", Effect::ReadOnly}, kScreenshotFields, _handle_take_screenshot,
    {"Failed to take a screenshot", screen_tool_failure}, {}, {screenshot_output_schema}};
// Shares screen_tool_failure with take_screenshot, which is how the text of KeySequenceStopped
// reaches the client as written.
const DeclaredTool<PressKeysArguments> kPressKeys{
    "press_keys",
    "Press a sequence of remote control keys on the Kavro TV simulator, one after another, in one call. "
    "Stops at the first key that fails and says how many were pressed. Says which regions of the screen changed "
    "(with read, their text: the label the focus left and the one it reached); with screenshot, shows the screen "
    "after the last key",
    {"Press a sequence of remote keys", Effect::Changes}, kPressKeysFields, _handle_press_keys,
    {"Failed to press keys", screen_tool_failure}, {}, {press_keys_output_schema}};
// Declared without a failure wording or an output schema of its own: its answers are plain text.
const DeclaredTool<OutputArguments> kGetSimulatorOutput{
    "get_simulator_output",
    "Get the last lines of what the simulator wrote to its output since start_simulator started it",
    {"Show the simulator's output", Effect::ReadOnly}, kOutputFields, _handle_get_simulator_output};

// Catalogue order.
const Tool* const kScreenTools[] = {&kTakeScreenshot, &kPressKeys, &kGetSimulatorOutput};

}  // namespace

// The span points at an array with static storage, so callers may keep it for as long as the
// program runs.
std::span<const Tool* const> screen_tools() { return kScreenTools; }

}  // namespace kavro
