/*
 * Waits for the screen to settle after key presses, then finds what changed and puts it into words
 * or JSON. settle_after_keys returns the last frame it took, describe_changes compares that with
 * an earlier one, and describe_regions stores the regions in the history and reads their text if
 * asked. Comparison and reading work in capture pixels, while the boxes handed out are scaled to
 * the picture's width.
 */
#include "server/screen_changes.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>

#include "capture/picture_workers.hpp"
#include "reading/changed_regions.hpp"

namespace kavro {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// How often the screen is looked at while it settles, and how long an unchanged screen is given
// to start changing (an app that answers a key after a moment).
constexpr auto kSettleLook = std::chrono::milliseconds(40);
constexpr auto kQuietEnough = std::chrono::milliseconds(250);
// A region is read with a margin: the changed pixels may be part of a word.
constexpr int kReadMargin = 6;

// The margin is cut off at the edges of the capture: a box at x 3 with width 10 gives left 0 and
// right 19, so a width of 19.
PixelArea padded(const PixelArea& box, const Image& capture) {
  const int left = std::max(0, box.x - kReadMargin), top = std::max(0, box.y - kReadMargin);
  const int right = std::min(capture.width(), box.x + box.width + kReadMargin);
  const int bottom = std::min(capture.height(), box.y + box.height + kReadMargin);
  return {left, top, right - left, bottom - top};
}

// A line belongs to an area by its middle point, so one that merely reaches in from outside is
// left out. Right and bottom edges are exclusive.
bool holds_middle(const PixelArea& area, const PixelArea& box) {
  const int x = box.x + box.width / 2, y = box.y + box.height / 2;
  return x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height;
}

}  // namespace

// The width is only ever reduced: a capture narrower than max_width keeps its size.
PictureSize picture_size(const Image& capture, int max_width) {
  const int width = std::min(capture.width(), max_width);
  return {width, scaled_height(capture.width(), capture.height(), width)};
}

asio::awaitable<Settled> settle_after_keys(ToolContext& context, long long pid, const FramePtr& before,
                                           Clock::time_point keys_done, std::chrono::milliseconds bound) {
  // (Named first: g++ 12 destroys twice what is awaited inside braces, and a frame would lose a holder.)
  FramePtr first = co_await context.frames.capture(pid);
  Settled settled{std::move(first), 0, false};
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    const auto now = Clock::now();
    settled.ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - keys_done).count();
    // The bound is tested with a frame already in hand, so even a bound of zero returns a picture,
    // with still left false.
    if (now - keys_done >= bound) co_return settled;
    // The last pause is cut to the time left: 90 ms into a bound of 100, it waits 10 and not 40.
    pause.expires_after(std::min<Clock::duration>(kSettleLook, keys_done + bound - now));
    co_await pause.async_wait(asio::use_awaitable);
    FramePtr next = co_await context.frames.capture(pid);
    const bool same = next->fingerprint == settled.frame->fingerprint;
    // Without an earlier frame there is nothing to wait for, so the screen counts as changed.
    const bool changed = !before || next->fingerprint != before->fingerprint;
    settled.frame = std::move(next);
    // Two equal looks in a row are enough once the screen differs from before. If it still looks
    // as it did, the keys may not have taken effect yet, so equal looks count only from 250 ms on.
    if (same && (changed || Clock::now() - keys_done >= kQuietEnough)) {
      settled.still = true;
      // Measured again, because the pause and the capture took time since the loop began.
      settled.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - keys_done).count();
      co_return settled;
    }
  }
}

asio::awaitable<Changes> describe_changes(ToolContext& context, const FramePtr& before, const FramePtr& after,
                                          int max_width, bool read) {
  std::vector<PixelArea> regions;
  if (before->fingerprint != after->fingerprint) {
    // The lambda holds both frames by value, which keeps them alive while the worker compares
    // them.
    const auto find = [before, after] {
      // The row range of a frame tells what changed since the frame named in its since. It narrows
      // the search only if that is the very frame compared with; otherwise all rows are searched.
      const bool rows_known = after->since == before->fingerprint;
      return changed_regions(before->image, after->image, rows_known ? after->first_row : 0,
                             rows_known ? after->last_row : after->image.height());
    };
    regions = co_await context.frames.workers().on_worker(find);
  }
  co_return co_await describe_regions(context, after, std::move(regions), max_width, read);
}

asio::awaitable<Changes> describe_regions(ToolContext& context, const FramePtr& frame, std::vector<PixelArea> regions,
                                          int max_width, bool read) {
  // Stored before any reading and in capture pixels with the capture's width, so the history has
  // the regions even when their text cannot be read.
  context.history.set_last_changed({regions, frame->image.width()});
  Changes changes;
  const int width = picture_size(frame->image, max_width).width;
  for (const PixelArea& region : regions) changes.regions.push_back({scaled_box(region, frame->image.width(), width), {}});
  if (!read || regions.empty()) co_return changes;
  std::vector<PixelArea> areas;
  for (const PixelArea& region : regions) areas.push_back(padded(region, frame->image));
  std::vector<ScreenLine> lines;
  try {
    lines = co_await context.reader.read(frame->image, areas);
  } catch (const ReadingUnavailable& e) {
    // Only the text is lost: the boxes are still returned, with the reason beside them. Other
    // exceptions pass through.
    changes.unread = e.what();
    co_return changes;
  }
  // regions, areas and changes.regions share one index. Padded areas may overlap, so a line can
  // appear under two regions.
  for (std::size_t i = 0; i < regions.size(); ++i) {
    std::string text;
    for (const ScreenLine& line : lines)
      if (holds_middle(areas[i], line.box)) text += (text.empty() ? "" : " / ") + line.text;
    changes.regions[i].text = std::move(text);
  }
  co_return changes;
}

std::string box_text(const PixelArea& b) {
  return std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.width) + "x" + std::to_string(b.height);
}

json box_json(const PixelArea& b) { return {{"x", b.x}, {"y", b.y}, {"width", b.width}, {"height", b.height}}; }

std::string regions_text(const Changes& changes) {
  if (changes.regions.empty()) return "nothing";
  std::string text;
  for (const ChangedRegion& region : changes.regions) {
    text += (text.empty() ? "" : "; ") + box_text(region.box);
    // An unset text means not read, an empty one means read and nothing found.
    if (region.text) text += region.text->empty() ? " (no text)" : " \"" + *region.text + "\"";
  }
  if (changes.unread) text += " (its text not read: " + *changes.unread + ")";
  return text;
}

json regions_json(const Changes& changes) {
  json out = json::array();
  for (const ChangedRegion& region : changes.regions) {
    json item = {{"box", box_json(region.box)}};
    // Left out when not read, which is why regions_schema requires only "box". Change the two
    // together.
    if (region.text) item["text"] = *region.text;
    out.push_back(std::move(item));
  }
  return out;
}

json box_schema() {
  return {{"type", "object"},
          {"properties", {{"x", {{"type", "integer"}}}, {"y", {{"type", "integer"}}}, {"width", {{"type", "integer"}}},
                          {"height", {{"type", "integer"}}}}},
          {"required", {"x", "y", "width", "height"}}};
}

json regions_schema() {
  return {{"type", "array"},
          {"items", {{"type", "object"},
                     {"properties", {{"box", box_schema()}, {"text", {{"type", "string"}}}}},
                     {"required", {"box"}}}}};
}

asio::awaitable<void> remember(ToolContext& context, const FramePtr& frame) {
  // The lambda holds the frame itself but only a pointer to the history, so the context must
  // outlive the worker's run.
  const auto keep = [history = &context.history, frame] { history->remember(*frame); };
  co_await context.frames.workers().run(keep);
}

std::optional<std::uint64_t> fingerprint_from(const std::string& text) {
  // Sixteen hex digits fill exactly 64 bits, so stoull cannot overflow. The check also refuses the
  // spaces, signs and "0x" that stoull would accept.
  if (text.size() != 16 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
  return std::stoull(text, nullptr, 16);
}

}  // namespace kavro
