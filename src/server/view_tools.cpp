// The live view's tools (full set): show_simulator, which opens the view and answers with a
// screenshot for hosts without views; and the tools only the view calls: the next frame, a key
// press (remote_press's own), and the activity list.
#include <boost/asio/this_coro.hpp>

#include "capture/window_capture.hpp"
#include "capture/window_frames.hpp"
#include "server/live_view.hpp"
#include "server/screen_family.hpp"
#include "server/tool_declaration.hpp"
#include "server/tool_table.hpp"
#include "text/base64.hpp"
#include "validation/conversions.hpp"
#include "validation/screen_validators.hpp"

namespace kavro {

namespace asio = boost::asio;

namespace {

// JPEG quality of the view's frames: a moving screen at a tenth of the bytes of PNG.
constexpr int kFrameQuality = 75;
// Views that ask within this time of each other share one capture. Each view asks at most thirty
// times a second (33 ms apart), so one view alone always gets a new capture.
constexpr std::chrono::milliseconds kSharedFrameAge{20};

// The tools only the view calls answer with one text that is a JSON document (and an image).
ToolResult view_answer(const json& document) { return text_result(document.dump(-1, ' ', false, json::error_handler_t::replace)); }

asio::awaitable<ToolResult> _handle_show_simulator(const NoArguments&, ToolContext& context) {
  ShotRequest request;
  request.caption = "Live view of the simulator's window";
  json content;
  try {
    content = (co_await take_screenshot(context, request)).content;
  } catch (const CaptureError& e) {
    // The view opened all the same: it shows this text until the picture comes.
    co_return text_result(std::string(e.what()) + " The live view shows the screen as soon as there is one.");
  }
  content[0]["text"] = content[0]["text"].get<std::string>() +
                       " Hosts that show MCP Apps show it here live, with a remote control and the recent tool calls.";
  co_return ToolResult(std::move(content));
}

struct FrameArguments {
  long long width;
  json known;
};
const Field<FrameArguments> kFrameFields[] = {
    {.name = "width",
     .member = into<&FrameArguments::width>,
     .schema = {.type = "number",
                .description = "Width to draw the frame at, in pixels (never enlarged; default: 960)",
                .shows_default = true,
                .range = IntegerRange{64, kWidestPicture}},
     .fallback = 960,
     .check = {.within = {.noun = "Width", .one_text = true}, .invalid = "Invalid width"}},
    {.name = "known",
     .member = into<&FrameArguments::known>,
     .schema = {.type = "string", .description = "Fingerprint of the frame the view shows; the same again answers unchanged"},
     .fallback = ""},
};

// {"state": "frame", ...} and the JPEG; {"state": "unchanged"}; or {"state": "message", "text"}
// when there is no picture to show (the server's own words).
asio::awaitable<ToolResult> _handle_view_frame(const FrameArguments& a, ToolContext& context) {
  FramePtr frame;
  std::string why_not;
  try {
    const long long pid = co_await simulator_pid(context);
    frame = co_await context.frames.capture(pid, kSharedFrameAge);
  } catch (const CaptureError& e) {
    why_not = e.what();
  }
  if (!frame) co_return view_answer({{"state", "message"}, {"text", why_not}});
  const std::string print = fingerprint_text(frame->fingerprint);
  if (a.known.is_string() && a.known.get_ref<const std::string&>() == print)
    co_return view_answer({{"state", "unchanged"}, {"fingerprint", print}});
  const PicturePtr picture =
      co_await context.frames.picture(frame, static_cast<int>(a.width), ImageFormat::Jpeg, kFrameQuality);
  ToolResult result = view_answer({{"state", "frame"},
                                   {"fingerprint", print},
                                   {"width", picture->width},
                                   {"height", picture->height},
                                   {"window", {{"width", frame->image.width()}, {"height", frame->image.height()}}}});
  result.content.push_back({{"type", "image"}, {"data", base64(picture->bytes)}, {"mimeType", image_format(ImageFormat::Jpeg).mime_type}});
  co_return result;
}

struct ActivityArguments {
  long long since;
};
const Field<ActivityArguments> kActivityFields[] = {
    {.name = "since",
     .member = into<&ActivityArguments::since>,
     .schema = {.type = "number",
                .description = "Sequence number of the newest call the view shows; none newer answers without calls",
                .shows_default = true,
                .range = IntegerRange{0, 9007199254740991}},
     .fallback = 0,
     .check = {.within = {.noun = "Sequence number"}, .invalid = "Invalid since"}},
};

// A recording under way is said beside the calls: {"recording": {"seconds", "file"}}.
asio::awaitable<ToolResult> _handle_view_activity(const ActivityArguments& a, ToolContext& context) {
  json answer = static_cast<std::uint64_t>(a.since) == context.activity.latest() && a.since != 0
                    ? json{{"sequence", context.activity.latest()}}
                    : context.activity.entries();
  if (const auto running = context.recorder.running())
    answer["recording"] = {{"seconds", static_cast<double>(running->ms) / 1000.0},
                           {"file", running->path.filename().string()}};
  co_return view_answer(answer);
}

const DeclaredTool<NoArguments> kShowSimulator{
    "show_simulator",
    "Show the Kavro TV simulator's screen live to the user (in hosts that show MCP Apps: a view that follows the "
    "screen, with a remote control the user can press and the recent tool calls), and answer with a screenshot",
    {"Show the simulator live", Effect::ReadOnly}, {}, _handle_show_simulator, {"Failed to show the simulator"},
    {.opens = kLiveViewUri}};
const DeclaredTool<FrameArguments> kViewFrame{
    "view_frame", "The live view's next frame of the simulator's window (JPEG), or that nothing changed",
    {"Next frame of the live view", Effect::ReadOnly}, kFrameFields, _handle_view_frame, {"Failed to capture a frame"},
    {.view_only = true, .polls = true}};
const DeclaredTool<ActivityArguments> kViewActivity{
    "view_activity", "The tool calls the live view lists: the last 20 of every client, newest first",
    {"Recent tool calls", Effect::ReadOnly}, kActivityFields, _handle_view_activity, {},
    {.view_only = true, .polls = true}};

// Catalogue order.
const Tool* const kViewTools[] = {&kShowSimulator, &kViewFrame, &remote_press_for_views(), &kViewActivity};

}  // namespace

std::span<const Tool* const> view_tools() { return kViewTools; }

}  // namespace kavro
