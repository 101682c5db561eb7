#pragma once
// What the screen tools tell of a change: how long the screen took to be still after keys, the
// regions that changed (on the picture a screenshot of the same width would give), and their text
// when asked for; in words for the text and as data for structuredContent.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "capture/window_frames.hpp"
#include "json.hpp"
#include "server/tool_context.hpp"

namespace kavro {

// The size of the picture a screenshot at `max_width` makes of a capture.
struct PictureSize {
  int width = 0, height = 0;
};
PictureSize picture_size(const Image& capture, int max_width);

// The screen after keys: the capture it settled on, how long after the last key, and whether it
// was still by then (or still changing when the wait ran out).
struct Settled {
  FramePtr frame;
  long long ms = 0;
  bool still = false;
};
// Captures until two in a row, some time apart, are the same once the screen has changed (or once
// a quarter of a second passed without a change), for at most `bound` after `keys_done`.
boost::asio::awaitable<Settled> settle_after_keys(ToolContext& context, long long pid, const FramePtr& before,
                                                  std::chrono::steady_clock::time_point keys_done,
                                                  std::chrono::milliseconds bound);

// A region that changed, on the picture, and the text read in it (when it was read).
struct ChangedRegion {
  PixelArea box{0, 0, 0, 0};
  std::optional<std::string> text;
};
struct Changes {
  std::vector<ChangedRegion> regions;
  std::optional<std::string> unread;  // why the text was not read, when it was asked for
};
// Where `after` differs from `before`, on the picture at `max_width`; with `read`, the text of
// each region. The regions are kept as the ones that changed last.
boost::asio::awaitable<Changes> describe_changes(ToolContext& context, const FramePtr& before, const FramePtr& after,
                                                 int max_width, bool read);
// The same for regions known already (in the capture's pixels).
boost::asio::awaitable<Changes> describe_regions(ToolContext& context, const FramePtr& frame,
                                                 std::vector<PixelArea> regions, int max_width, bool read);

// "24,118 178x104", and as data.
std::string box_text(const PixelArea& box);
json box_json(const PixelArea& box);
// `24,118 178x104 "Live TV"; 182,118 178x104 "Movies"`, or "nothing".
std::string regions_text(const Changes& changes);
json regions_json(const Changes& changes);

// Keeps what the frame looks like, as an answer names its fingerprint (a client may send it back).
boost::asio::awaitable<void> remember(ToolContext& context, const FramePtr& frame);

// The output schemas' parts: a box, and the regions that changed.
json box_schema();
json regions_schema();

// A fingerprint a client sent back (sixteen hexadecimal digits), or nothing.
std::optional<std::uint64_t> fingerprint_from(const std::string& text);

}  // namespace kavro
