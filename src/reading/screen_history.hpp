#pragma once
// What the screen looked like when an answer named its fingerprint: enough of each of the last
// pictures (their pixels summed in blocks of eight by eight) to say later where the screen changed
// since one of them; and the regions that changed last.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/window_frames.hpp"

namespace kavro {

class ScreenHistory {
 public:
  // (Both may be called on any thread: the looks are made on the picture workers.)
  void remember(const Frame& frame);
  // Where `now` changed since the picture of that fingerprint, in `now`'s pixels (to within the
  // blocks' eight pixels); nothing when that picture is not remembered (too long ago, or another
  // window).
  std::optional<std::vector<PixelArea>> changed_since(std::uint64_t fingerprint, const Frame& now) const;

  // The regions that changed last (after keys, or since a fingerprint), in the pixels of a
  // capture of that width.
  struct Changed {
    std::vector<PixelArea> regions;
    int capture_width = 0;
  };
  void set_last_changed(Changed changed);
  std::optional<Changed> last_changed() const;

 private:
  struct Look {
    std::uint64_t fingerprint;
    int width, height;  // the picture's
    std::vector<std::uint32_t> sums;
  };
  static Look look_of(const Frame& frame);
  mutable std::mutex mutex_;
  std::deque<Look> looks_;
  std::optional<Changed> last_changed_;
};

}  // namespace kavro
