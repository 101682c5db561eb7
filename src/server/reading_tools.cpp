// The screen in words, in the full tool set: the text of the simulator's window (all of it, a
// region, or what changed since a picture the client has), or where a text is on it.
#include <boost/asio/this_coro.hpp>
#include <algorithm>
#include <cctype>
#include <iomanip>
#include <sstream>

#include "errors/errors.hpp"
#include "reading/changed_regions.hpp"
#include "server/screen_changes.hpp"
#include "server/screen_family.hpp"
#include "server/screen_rows.hpp"
#include "server/tool_declaration.hpp"
#include "server/tool_table.hpp"
#include "validation/screen_validators.hpp"

namespace kavro {

namespace asio = boost::asio;

namespace {

// The optional members and a null region mean that the client did not give them; region stays json
// because it is an object whose four numbers are read only in what_to_read.
struct ReadArguments {
  json region;
  std::optional<std::string> since;
  std::optional<std::string> find;
  long long max_width;
};
// The three optional rows fall back to null. Region and since narrow what is read, find changes
// how the answer is worded, and max_width sets the pixel scale for the region given as well as for
// the boxes returned.
const Field<ReadArguments> kReadFields[] = {
    {.name = "region",
     .member = into<&ReadArguments::region>,
     .schema = {.type = "object",
                .description = "Read only this part of the picture: {\"x\", \"y\", \"width\", \"height\"} in the "
                               "picture's pixels (the picture take_screenshot gives at the same max_width)"},
     .fallback = nullptr,
     .check = {.validator = validate_region, .invalid = "Invalid region"}},
    {.name = "since",
     .member = into<&ReadArguments::since>,
     .schema = {.type = "string",
                .description = "Read only what changed since the picture of this fingerprint (from an earlier answer)"},
     .fallback = nullptr,
     .check = {.validator = validate_fingerprint, .invalid = "Invalid since"}},
    {.name = "find",
     .member = into<&ReadArguments::find>,
     .schema = {.type = "string",
                .description = "A text to find: the answer says where it is on the screen (and whether in the region "
                               "that changed last), or that it is not there. Letter case and spaces do not count"},
     .fallback = nullptr,
     .check = {.validator = validate_find_text, .invalid = "Invalid find"},
     .logged_as = "find"},
    max_width_row<ReadArguments>(into<&ReadArguments::max_width>,
                                 "The width of the picture the boxes are given in, as take_screenshot's (default: 1280)",
                                 IntegerRange{16, kWidestPicture}),
};

// A line as the answer gives it, on the picture.
struct PictureLine {
  std::string text;
  PixelArea box;
  double confidence;
};

std::string percent(double confidence) { return std::to_string(static_cast<int>(confidence + 0.5)) + "%"; }

// Makes two texts comparable by dropping white space and lowering letters, byte by byte: "Net
// Flix" becomes "netflix". The casts to unsigned char are needed because isspace and tolower are
// undefined for negative values, which bytes outside ASCII can have as plain char.
std::string normalized(const std::string& text) {
  std::string out;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A box counts as inside when its centre lies in a region, so a slight overlap at an edge is not
// enough. Left and top edges belong to a region, right and bottom ones do not: a box at x 10 of
// width 5 has its centre at 12, outside a region that ends at 12. Without regions the result is
// false.
bool inside(const PixelArea& box, const std::vector<PixelArea>& regions) {
  const int x = box.x + box.width / 2, y = box.y + box.height / 2;
  return std::any_of(regions.begin(), regions.end(), [&](const PixelArea& r) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
  });
}

// The areas of the capture to read, and what the answer says of them first.
struct ToRead {
  std::vector<PixelArea> areas;  // none: the whole
  std::string scope;             // ": 16 lines" / "what changed since ..."
  bool nothing = false;          // nothing changed since: nothing to read
};

// Turns region and since into areas of the capture. It has to be given the width of the picture as
// the client sees it, because the region is in that picture's pixels.
ToRead what_to_read(const ReadArguments& a, ToolContext& context, const Frame& frame, int width) {
  ToRead out;
  if (!a.region.is_null()) {
    const PixelArea r{a.region["x"].get<int>(), a.region["y"].get<int>(), a.region["width"].get<int>(),
                      a.region["height"].get<int>()};
    // From picture to capture pixels: with a 1280 wide picture of a 2560 wide capture, x 100
    // becomes 200. The scope text keeps the client's own numbers.
    out.areas.push_back(scaled_box(r, width, frame.image.width()));
    out.scope = " in " + box_text(r);
  }
  if (a.since) {
    const auto changed = context.history.changed_since(*fingerprint_from(*a.since), frame);
    if (!changed) {
      out.scope += " (what changed since " + *a.since + " is not known: that picture is too long ago; all of it read)";
    } else {
      out.scope += " changed since " + *a.since;
      // An empty list of areas means the whole screen to the reader, so "nothing changed" needs a
      // flag of its own; without it an unchanged screen would be read in full.
      out.nothing = changed->empty();
      // A region the client gave stays the area to read; the changed areas take its place only
      // when there is none.
      if (out.areas.empty()) out.areas = *changed;
    }
  }
  return out;
}

// Captures the window, plans what to read, reads it and words the result twice, as text and as
// structured data. Text recognition runs on the full capture, and its boxes are then scaled to the
// picture size that max_width gives.
asio::awaitable<ToolResult> _handle_read_screen_text(const ReadArguments& a, ToolContext& context) {
  const long long pid = co_await simulator_pid(context);
  const FramePtr frame = co_await context.frames.capture(pid);
  const PictureSize size = picture_size(frame->image, static_cast<int>(a.max_width));
  // The frame is compared with the history here, before remember is handed the same frame below.
  const ToRead plan = what_to_read(a, context, *frame, size.width);
  std::vector<PictureLine> lines;
  if (!plan.nothing)
    for (const ScreenLine& line : co_await context.reader.read(frame->image, plan.areas))
      lines.push_back({line.text, scaled_box(line.box, frame->image.width(), size.width), line.confidence});
  co_await remember(context, frame);
  const std::string picture = std::to_string(size.width) + "x" + std::to_string(size.height) + " picture, fingerprint " +
                              fingerprint_text(frame->fingerprint);
  json data = {{"fingerprint", fingerprint_text(frame->fingerprint)}, {"width", size.width}, {"height", size.height}};
  json listed = json::array();
  for (const PictureLine& l : lines)
    listed.push_back({{"text", l.text}, {"box", box_json(l.box)}, {"confidence", static_cast<int>(l.confidence + 0.5)}});
  data["lines"] = std::move(listed);
  std::string text;
  if (a.find) {
    // The first matching line wins. The search looks only through the lines just read, one at a
    // time, so a text split over two lines is not found; the scope in the answer says which part
    // was searched.
    const auto found = std::find_if(lines.begin(), lines.end(), [&](const PictureLine& l) {
      return normalized(l.text).find(normalized(*a.find)) != std::string::npos;
    });
    if (found == lines.end()) {
      text = "\"" + *a.find + "\" is not on the screen" + plan.scope + " (" + picture + ").";
      // An explicit null says that the text was looked for and not found; without find the key is
      // left out altogether.
      data["found"] = nullptr;
    } else {
      const auto last = context.history.last_changed();
      std::vector<PixelArea> changed;
      if (last)
        for (const PixelArea& r : last->regions) changed.push_back(scaled_box(r, last->capture_width, size.width));
      const bool in_change = inside(found->box, changed);
      // With no earlier change known the text says nothing about regions, while in_last_change is
      // simply false.
      text = "\"" + found->text + "\" is on the screen at " + box_text(found->box) + " (" + percent(found->confidence) + ")" +
             (last ? in_change ? ", in the region that changed last" : ", outside the regions that changed last" : "") +
             " (" + picture + ").";
      data["found"] = {{"text", found->text}, {"box", box_json(found->box)},
                       {"confidence", static_cast<int>(found->confidence + 0.5)}, {"in_last_change", in_change}};
    }
  } else {
    text = "Text on the simulator's screen" + plan.scope + " (" + picture + "): " + std::to_string(lines.size()) +
           (lines.size() == 1 ? " line." : " lines.");
    for (const PictureLine& l : lines) text += "\n" + box_text(l.box) + " \"" + l.text + "\" " + percent(l.confidence);
  }
  ToolResult result = text_result(std::move(text));
  result.structured = std::move(data);
  co_return result;
}

// The screen that cannot be seen or read says what to do; any other failure reads as the
// dispatcher words it.
std::string reading_failure(const std::exception_ptr& failure, ToolContext&) {
  // The type of a stored exception can be told only by throwing it again.
  try {
    std::rethrow_exception(failure);
  } catch (const ReadingUnavailable& e) {
    return e.what();
  } catch (const CaptureError& e) {
    return e.what();
  } catch (...) {
  }
  return format_error_for_response(failure);
}

json read_output_schema() {
  const json line = {{"type", "object"},
                     {"properties", {{"text", {{"type", "string"}}}, {"box", box_schema()}, {"confidence", {{"type", "integer"}}}}},
                     {"required", {"text", "box", "confidence"}}};
  // The same shape as a line, plus in_last_change. It may also be null, and it is not among the
  // required keys, since an answer without find has none.
  json found = line;
  found["properties"]["in_last_change"] = {{"type", "boolean"}};
  // A list of two plain strings becomes a JSON array; the library makes an object only when each
  // element is itself a pair that starts with a string.
  found["type"] = {"object", "null"};
  return {{"type", "object"},
          {"properties",
           {{"fingerprint", {{"type", "string"}}},
            {"width", {{"type", "integer"}}},
            {"height", {{"type", "integer"}}},
            {"lines", {{"type", "array"}, {"items", line}}},
            {"found", found}}},
          {"required", {"fingerprint", "width", "height", "lines"}}};
}

const DeclaredTool<ReadArguments> kReadScreenText{
    "read_screen_text",
    "Read the text on the Kavro TV simulator's screen, without an image: all of it, a region, or what changed "
    "since an earlier answer's fingerprint, as lines with their boxes and confidence; with find, where a text is "
    "(to find a label to move the focus to)",
    {"Read the simulator's screen", Effect::ReadOnly}, kReadFields, _handle_read_screen_text,
    {"Failed to read the screen", reading_failure}, {}, {read_output_schema}};

const Tool* const kReadingTools[] = {&kReadScreenText};

}  // namespace

std::span<const Tool* const> reading_tools() { return kReadingTools; }

}  // namespace kavro
