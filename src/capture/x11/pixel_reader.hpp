#pragma once
// Reading pixels of a window from an X display (Linux): through memory shared with the display
// (MIT-SHM) where it offers it and can reach this process's memory, else through the socket
// (GetImage). A picture read whole through shared memory is that memory itself, no copy: a few
// segments take turns, each free again once no picture holds it. A picture may also be read only
// in the areas that changed, patched into a copy of the last.
#include <memory>
#include <vector>

#include "capture/image.hpp"
#include "capture/x11/connection.hpp"

namespace kavro::x11 {

using Area = PixelArea;

class PixelReader {
 public:
  explicit PixelReader(Connection& connection) : connection_(connection) {}
  ~PixelReader();
  PixelReader(const PixelReader&) = delete;
  PixelReader& operator=(const PixelReader&) = delete;

  // `width` x `height` pixels of the drawable from (x, y), as a new image; with `before` (a picture
  // of the same size), `differ` gets the runs of rows in which they differ. Throws CaptureError.
  Image read(xcb_drawable_t source, int x, int y, int width, int height, const Image* before = nullptr,
             std::vector<Area>* differ = nullptr);
  // A copy of `last` with the areas (within its bounds) read anew from the drawable, whose pixel
  // (x, y) is the picture's first. Throws CaptureError.
  Image patched(const Image& last, xcb_drawable_t source, int x, int y, const std::vector<Area>& areas);

  // Shared memory attached to the display; it goes (unmapped) once the last picture in it has.
  struct Segment;

 private:
  // A segment of at least `bytes` that no picture holds, attached to the display; null when the
  // display cannot share (a remote one, or the system refused a segment): the socket from then on.
  std::shared_ptr<Segment> free_segment(std::size_t bytes);
  // A new segment of at least `bytes`, attached to the display; null when it cannot be.
  std::shared_ptr<Segment> new_segment(std::size_t bytes);
  // Reads the areas (offset by x, y in the drawable) into `to`, a picture `stride` pixels wide,
  // through the segment (a scratch of at least their bytes) or, without one, the socket.
  void read_into(Segment* through, xcb_drawable_t source, int x, int y, const std::vector<Area>& areas,
                 std::uint32_t* to, int stride);
  void read_shared(Segment& through, xcb_drawable_t source, int x, int y, const std::vector<Area>& areas,
                   std::uint32_t* to, int stride);
  void read_socket(xcb_drawable_t source, int x, int y, const std::vector<Area>& areas, std::uint32_t* to, int stride);

  Connection& connection_;
  std::vector<std::shared_ptr<Segment>> segments_;
  bool socket_only_ = false;
};

}  // namespace kavro::x11
