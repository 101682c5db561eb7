#pragma once
// Reading pixels of a window from an X display (Linux): through memory shared with the display
// (MIT-SHM) where it offers it and can reach this process's memory, else through the socket
// (GetImage). A picture may be read whole, or only its areas that changed, patched into the last.
#include <vector>

#include "capture/image.hpp"
#include "capture/x11/connection.hpp"

namespace kavro::x11 {

// A rectangle of a picture, in its pixels.
struct Area {
  int x, y, width, height;
  bool operator==(const Area&) const = default;
};

class PixelReader {
 public:
  explicit PixelReader(Connection& connection) : connection_(connection) {}
  ~PixelReader();
  PixelReader(const PixelReader&) = delete;
  PixelReader& operator=(const PixelReader&) = delete;

  // `size` pixels of the drawable from (x, y), as a new image. Throws CaptureError.
  Image read(xcb_drawable_t source, int x, int y, int width, int height);
  // A copy of `last` with the areas (within its bounds) read anew from the drawable, whose pixel
  // (x, y) is the picture's first. Throws CaptureError.
  Image patched(const Image& last, xcb_drawable_t source, int x, int y, const std::vector<Area>& areas);

  // Whether the last read went through shared memory (tests and benchmarks ask).
  bool shared() const { return segment_.attached; }

 private:
  struct Segment {
    int id = -1;
    std::uint8_t* address = nullptr;
    std::size_t size = 0;
    xcb_shm_seg_t handle = 0;
    bool attached = false;
  };
  // Shared memory of at least `bytes`, attached to the display; false when the display cannot
  // share (a remote one, or the system refused a segment): the socket from then on.
  bool shared_memory(std::size_t bytes);
  void release_segment();
  // Reads the areas (offset by x, y in the drawable) into `to`, a picture `stride` pixels wide.
  void read_into(xcb_drawable_t source, int x, int y, const std::vector<Area>& areas, std::uint32_t* to, int stride);

  Connection& connection_;
  Segment segment_;
  bool socket_only_ = false;
};

}  // namespace kavro::x11
