// The recording tools of the full tool set: a video of the simulator's window, made by the
// server (src/recording/), with the tool calls made meanwhile as captions.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <sstream>

#include "capture/window_capture.hpp"
#include "errors/errors.hpp"
#include "platform/new_file.hpp"
#include "recording/recorder.hpp"
#include "recording/recording_error.hpp"
#include "server/recording_tools.hpp"
#include "server/screen_family.hpp"
#include "server/screen_rows.hpp"
#include "server/tool_declaration.hpp"
#include "server/tool_table.hpp"
#include "text/base64.hpp"
#include "text/value_text.hpp"
#include "validation/screen_validators.hpp"

namespace kavro {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Where recordings go when no save_to is given: beside the server's logs folder.
constexpr const char* kRecordingsFolder = "recordings";

// The numbers are long long as the rows deliver them. The width and the frame rate are narrowed to
// int for the recorder, which their ranges, up to 3840 and 30, make lossless.
struct StartRecordingArguments {
  std::optional<std::string> save_to;
  long long max_width;
  long long fps;
  long long max_seconds;
  bool captions;
};
const Field<StartRecordingArguments> kStartRecordingFields[] = {
    save_to_row<StartRecordingArguments>(
        into<&StartRecordingArguments::save_to>,
        "Record to a new file at this path (its folder must exist; the name ends in .webm; a file that exists is never "
        "replaced; default: a new file named with the date and time in the recordings folder beside the server's logs)"),
    max_width_row<StartRecordingArguments>(
        into<&StartRecordingArguments::max_width>,
        "Largest width of the video in pixels; a wider window is scaled down, aspect kept, never enlarged (default: "
        "1280)",
        IntegerRange{64, 3840}),
    {.name = "fps",
     .member = into<&StartRecordingArguments::fps>,
     .schema = {.type = "number",
                .description = "The most frames a second; a window that draws nothing costs none (default: 25)",
                .shows_default = true,
                .range = IntegerRange{1, 30}},
     .fallback = 25,
     .check = {.within = {.noun = "Frames per second", .one_text = true}, .invalid = "Invalid fps"}},
    {.name = "max_seconds",
     .member = into<&StartRecordingArguments::max_seconds>,
     .schema = {.type = "number",
                .description = "The recording ends by itself after this many seconds (default: 600)",
                .shows_default = true,
                .range = IntegerRange{1, 3600}},
     .fallback = 600,
     .check = {.within = {.noun = "Maximum seconds", .one_text = true}, .invalid = "Invalid max_seconds"}},
    {.name = "captions",
     .member = into<&StartRecordingArguments::captions>,
     .schema = {.type = "boolean",
                .description = "Show each tool call made while recording for two seconds over the bottom of the "
                               "video (default: true)",
                .shows_default = true},
     .fallback = true,
     .check = {.validator = validate_captions_flag, .invalid = "Invalid captions flag"}},
};

// Used both when a given path is checked and when the file turns out to exist as it is being made,
// so both refusals are worded from the same rules.
const SaveToRules kRecordingRules{{".webm"}, "recording", "recording.webm", "A recording"};

// recordings/recording-2026-12-16_09-30-05.webm, made exclusively (a second in the same second
// gets -2, -3...).
fs::path default_target() {
  std::error_code ec;
  // The folder is relative to the working directory of the process, and is made absolute so that
  // messages and the report show a full path.
  const fs::path folder = fs::absolute(kRecordingsFolder, ec);
  fs::create_directories(folder, ec);
  // The outcome is judged by whether the folder is there now, not by the return value of
  // create_directories, which is false for a folder that existed already.
  if (!fs::is_directory(folder))
    throw CaptureError("The recordings folder cannot be made: " + folder.string() +
                       ". Give save_to, a path in a folder that exists.");
  const std::time_t now = std::time(nullptr);
  std::ostringstream stamp;
  stamp << std::put_time(std::localtime(&now), "%Y-%m-%d_%H-%M-%S");
  for (int n = 1;; ++n) {
    const fs::path path = folder / ("recording-" + stamp.str() + (n > 1 ? "-" + std::to_string(n) : "") + ".webm");
    // symlink_status does not follow links, so a link that points nowhere still counts as a name
    // in use. The name returned is free only at this moment; open_new_file decides when the file
    // is made.
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return path;
  }
}

// One decimal, so 4234 ms reads "4.2".
std::string seconds_text(long long ms) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << static_cast<double>(ms) / 1000.0;
  return text.str();
}

// A recording's new file, made on a file worker: removed again unless the recording takes it (a
// call cancelled while it was made, say).
struct RemoveUnlessTaken {
  fs::path path;
  void operator()(std::FILE* file) const {
    std::fclose(file);
    std::error_code ec;
    fs::remove(path, ec);
  }
};
using NewRecordingFile = std::unique_ptr<std::FILE, RemoveUnlessTaken>;

// Runs on a file worker. The path is chosen here when none was given, so looking for a free name
// and making the file follow each other closely. The path travels in the deleter, which is how the
// caller learns the chosen name.
NewRecordingFile make_recording_file(const std::optional<fs::path>& given) {
  const fs::path target = given ? *given : default_target();
  NewFileOutcome made;
  std::FILE* file = open_new_file(target, made);
  // Looked at before the null check, so that a name in use gets its own message and not the
  // general one about writing.
  if (made.outcome == NewFile::Exists) exists_already(target, kRecordingRules);  // made meanwhile
  if (!file) throw CaptureError("Cannot write the recording to " + target.string() + ": " + made.error.message() + ".");
  return NewRecordingFile(file, RemoveUnlessTaken{target});
}

// "Recorded 4.2 s of the simulator's window to ...": what the file holds. The average rate is that
// of the frames captured (not the one that closes the file), each shown for a frame's time at
// least.
std::string report_text(const RecordingReport& r) {
  const double seconds = static_cast<double>(r.ms) / 1000.0;
  // Keeps very short recordings from showing a rate above the limit: 10 frames in 0.2 s at 25 a
  // second would read 50.0, but they count as 0.4 s and read 25.0. The inner max guards against
  // dividing by a rate of zero.
  const double shown = std::max(seconds, static_cast<double>(r.captured) / std::max(r.fps, 1));
  std::ostringstream rate;
  // With no frames and no time there is nothing to divide by, and the rate reads 0.0.
  rate << std::fixed << std::setprecision(1) << (shown > 0 ? static_cast<double>(r.captured) / shown : 0.0);
  std::string text = r.ended_by == "stop_recording" ? "" : "The recording had ended by itself: " + r.ended_by + ". ";
  text += "Recorded " + seconds_text(r.ms) + " s of the simulator's window to " + r.path.string() + ": " +
          std::to_string(r.width) + "x" + std::to_string(r.height) + " WebM (VP8), " + std::to_string(r.frames) +
          " frames (" + rate.str() + " a second on average, " + std::to_string(r.fps) + " at most), " +
          size_text(r.bytes) + ".";
  if (!r.finished) text += " Its end could not be written: it plays as far as it got.";
  return text;
}

// The steps go from what costs nothing to what leaves a trace: the running recording, the given
// path, the simulator's process, and only then the new file. A call that fails at one of the first
// three has made no recording file to clean up.
asio::awaitable<ToolResult> _handle_start_recording(const StartRecordingArguments& a, ToolContext& context) {
  if (const auto running = context.recorder.running())
    co_return error_result("A recording is running already: " + running->path.string() + " (for " +
                           seconds_text(running->ms) + " s). Stop it with stop_recording first.");
  std::optional<fs::path> given;
  if (a.save_to) {
    // The path is copied into the function, as it runs on a worker thread, where disk access
    // cannot hold up the loop.
    const auto check = [save_to = *a.save_to] { return checked_target(save_to, kRecordingRules); };
    given = co_await context.files.on_worker(check);
  }
  const long long pid = co_await simulator_pid(context);
  const auto make = [given] { return make_recording_file(given); };
  NewRecordingFile made = co_await context.files.on_worker(make);
  // The name is copied out now, because the messages and the clean-up below need it after the
  // recorder has the file.
  const fs::path target = made.get_deleter().path;
  RecordingSettings settings{target, static_cast<int>(a.max_width), static_cast<int>(a.fps), a.max_seconds, a.captions};
  std::exception_ptr failed;
  try {
    // From release on, the deleter no longer removes the file, so a failed start has to do that
    // itself below.
    co_await context.recorder.start(pid, made.release(), settings);  // closes the file whatever happens
  } catch (...) {
    // The exception is kept and handled after the block, since co_await is not allowed inside a
    // catch handler and the removal has to be awaited.
    failed = std::current_exception();
  }
  if (failed) {
    // Nothing of a recording that did not start is left behind.
    const auto remove = [target] {
      std::error_code ec;
      // The error code version does not throw, so a file that cannot be removed does not hide the
      // reason the start failed.
      return fs::remove(target, ec);
    };
    co_await context.files.on_worker(remove);
    std::rethrow_exception(failed);
  }
  // A recording that had ended by itself is reported here, since this one's stop reports this one.
  const std::optional<RecordingReport> before = context.recorder.take_ended();
  co_return text_result((before ? report_text(*before) + " " : "") + "Recording the simulator's window (process " +
                        std::to_string(pid) + ") to " + target.string() + ": at most " + std::to_string(a.fps) +
                        " frames a second, at most " + std::to_string(a.max_width) + " pixels wide, for at most " +
                        std::to_string(a.max_seconds) + " s" + (a.captions ? ", with the tool calls as captions" : "") +
                        ". Stop it with stop_recording.");
}

// Ends the recording and answers in up to four forms: a text, structured data, a link to the file
// and, when there is one, the last picture. Having no report at all is an error result, not an
// exception.
asio::awaitable<ToolResult> _handle_stop_recording(const NoArguments&, ToolContext& context) {
  const std::optional<RecordingReport> report = co_await context.recorder.stop();
  if (!report) co_return error_result("No recording is running: start one with start_recording.");
  const RecordingReport& r = *report;
  ToolResult result = text_result(report_text(r));
  // These nine keys are the ones stop_recording_output_schema lists as required, so a change to
  // one has to be made in the other. The length is in seconds here, while the report holds
  // milliseconds.
  result.structured = json{{"path", r.path.string()},  {"uri", file_uri(r.path)}, {"seconds", static_cast<double>(r.ms) / 1000.0},
                           {"width", r.width},         {"height", r.height},     {"frames", r.frames},
                           {"bytes", r.bytes},         {"finished", r.finished}, {"ended_by", r.ended_by}};
  // The link uses file_uri on the report's path, the same function RecordingResources compares
  // with when a client reads a resource, so both must keep forming the URI alike.
  result.content.push_back({{"type", "resource_link"},
                            {"uri", file_uri(r.path)},
                            {"name", r.path.filename().string()},
                            {"mimeType", "video/webm"}});
  // A recording may have no last picture, and the answer then simply has no image.
  if (r.last_picture) {
    // The last frame as the screenshots' JPEG makes it, at their default quality.
    const ImageFormatRow& jpeg = image_format(ImageFormat::Jpeg);
    EncoderMemory memory;
    result.content.push_back({{"type", "image"},
                              {"data", base64(jpeg.encode(*r.last_picture, 80, memory, nullptr))},
                              {"mimeType", std::string(jpeg.mime_type)}});
  }
  co_return result;
}

// A recording that cannot start says why; any other failure reads as the dispatcher words it.
std::string recording_failure(const std::exception_ptr& failure, ToolContext&) {
  // CaptureError already reads as a full sentence and is passed on as it is, while a
  // RecordingError gives only the reason and gets "Cannot record: " in front.
  try {
    std::rethrow_exception(failure);
  } catch (const CaptureError& e) {
    return e.what();
  } catch (const RecordingError& e) {
    return std::string("Cannot record: ") + e.what();
  } catch (...) {
  }
  return format_error_for_response(failure);
}

const DeclaredTool<StartRecordingArguments> kStartRecording{
    "start_recording",
    "Start recording the Kavro TV simulator's window to a WebM video file (one recording at a time), with each "
    "tool call shown as a caption; stop_recording ends it and says where the file is",
    {"Record the simulator's screen", Effect::Changes}, kStartRecordingFields, _handle_start_recording,
    {"Failed to start recording", recording_failure}};
json stop_recording_output_schema() {
  return {{"type", "object"},
          {"properties",
           {{"path", {{"type", "string"}}},
            {"uri", {{"type", "string"}}},
            {"seconds", {{"type", "number"}}},
            {"width", {{"type", "integer"}}},
            {"height", {{"type", "integer"}}},
            {"frames", {{"type", "integer"}}},
            {"bytes", {{"type", "integer"}}},
            {"finished", {{"type", "boolean"}}},
            {"ended_by", {{"type", "string"}}}}},
          {"required", {"path", "uri", "seconds", "width", "height", "frames", "bytes", "finished", "ended_by"}}};
}

const DeclaredTool<NoArguments> kStopRecording{
    "stop_recording",
    "Stop the recording of the simulator's window: the video file's path, length, frames and size, and its last "
    "frame",
    {"Stop recording the simulator's screen", Effect::Changes}, {}, _handle_stop_recording,
    {"Failed to stop recording", recording_failure}, {}, {stop_recording_output_schema}};

// Catalogue order.
const Tool* const kRecordingTools[] = {&kStartRecording, &kStopRecording};

}  // namespace

// Makes one line from a tool call. The first argument is shown without its key, later ones with
// it: a tool t called with a as [1, 2] and b as 3 reads "t 1, 2; b 3". Arguments that are not an
// object, null among them, leave the bare tool name.
std::string call_caption(std::string_view tool, const json& arguments) {
  std::string text(tool);
  bool first = true;
  if (arguments.is_object())
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
      std::string value;
      if (it.value().is_array()) {
        // Lists are joined with commas, element by element, so they do not appear in JSON
        // brackets; an empty list adds an empty value.
        for (std::size_t i = 0; i < it.value().size(); ++i) value += (i ? ", " : "") + value_to_text(it.value()[i]);
      } else {
        value = value_to_text(it.value());
      }
      text += first ? " " + value : "; " + it.key() + " " + value;
      // Cleared after the first argument even when its value is empty, so the next one still gets
      // its key.
      first = false;
    }
  return text;
}

std::span<const Tool* const> recording_tools() { return kRecordingTools; }

}  // namespace kavro
