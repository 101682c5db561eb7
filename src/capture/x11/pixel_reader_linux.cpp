#include "capture/x11/pixel_reader.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "capture/window_capture.hpp"
#include "logging/logger.hpp"

namespace kavro::x11 {

namespace {

[[noreturn]] void not_capturable() {
  throw CaptureError("The simulator's window could not be captured: it is minimised or partly off the screen. "
                     "Restore it and move it fully onto the screen, then try again.");
}

[[noreturn]] void unreadable_format(int depth) {
  throw CaptureError("The X display's pixel format (depth " + std::to_string(depth) +
                     ") is not one the server can read; run the simulator on a 24-bit TrueColor display.");
}

// The picture's rows as the display wrote them (`stride` bytes apart, 32 or 24 bits a pixel, least
// significant byte first), into 32-bit pixels B, G, R, X.
void copy_rows(const std::uint8_t* from, int stride, int bits, int width, int height, std::uint32_t* to, int to_stride) {
  for (int row = 0; row < height; ++row, from += stride, to += to_stride) {
    if (bits == 32) {
      std::memcpy(to, from, static_cast<std::size_t>(width) * 4);
    } else {
      const std::uint8_t* p = from;
      for (int column = 0; column < width; ++column, p += 3)
        to[column] = (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }
  }
}

// The bits a pixel of the depth takes, when the server can read such pictures; else it says so.
int readable_bits(const Connection& connection, int depth, std::size_t length, int width, int height) {
  const int bits = connection.bits_per_pixel(static_cast<std::uint8_t>(depth));
  if ((bits != 32 && bits != 24) || !connection.least_significant_byte_first() || height == 0 ||
      length / static_cast<std::size_t>(height) < static_cast<std::size_t>(width) * bits / 8)
    unreadable_format(depth);
  return bits;
}

std::size_t bytes_of(const Area& area) { return static_cast<std::size_t>(area.width) * area.height * 4; }

}  // namespace

struct PixelReader::Segment {
  std::uint8_t* address = nullptr;
  std::size_t size = 0;
  xcb_shm_seg_t handle = 0;
  ~Segment() {
    if (address) ::shmdt(address);
  }
};

namespace {

// Free segments kept besides the one a picture is read into (the last picture holds its own): one
// for a picture that holds the one before a moment longer. A segment a picture keeps for long (the
// encoders' memory at a width where the window is not scaled) is beside these, up to the most.
constexpr std::size_t kSpareSegments = 1;
constexpr std::size_t kMostSegments = 8;

}  // namespace

PixelReader::~PixelReader() {
  // The display lets go of them now; each goes from memory with the last picture in it.
  for (const auto& segment : segments_) connection_.shm->detach(connection_.c(), segment->handle);
}

std::shared_ptr<PixelReader::Segment> PixelReader::free_segment(std::size_t bytes) {
  if (socket_only_ || !connection_.shm) return nullptr;
  std::shared_ptr<Segment> chosen;
  for (const auto& segment : segments_)
    if (segment.use_count() == 1 && segment->size >= bytes) {
      chosen = segment;
      break;
    }
  // Free ones beyond the spares go (pictures held them a while).
  std::size_t spare = 0;
  std::erase_if(segments_, [&](const std::shared_ptr<Segment>& segment) {
    if (segment == chosen || segment.use_count() != 1 || ++spare <= kSpareSegments) return false;
    connection_.shm->detach(connection_.c(), segment->handle);
    return true;
  });
  if (chosen) return chosen;
  // None free and large enough: a free one makes room, else a new one (up to the most at once).
  auto place = std::find_if(segments_.begin(), segments_.end(), [](const auto& s) { return s.use_count() == 1; });
  if (place == segments_.end() && segments_.size() >= kMostSegments) {
    get_logger("WindowCapture")
        .debug("Every segment shared with the X display " + connection_.name() + " is held: a picture through the socket");
    return nullptr;
  }
  if (place != segments_.end()) {
    connection_.shm->detach(connection_.c(), (*place)->handle);
    segments_.erase(place);
  }
  return new_segment(bytes);
}

std::shared_ptr<PixelReader::Segment> PixelReader::new_segment(std::size_t bytes) {
  const std::size_t size = (bytes + (1u << 20) - 1) & ~std::size_t{(1u << 20) - 1};  // whole megabytes
  const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  void* address = id < 0 ? reinterpret_cast<void*>(-1) : ::shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
    socket_only_ = segments_.empty();  // the system gives none at all
    return nullptr;
  }
  auto segment = std::make_shared<Segment>();
  segment->address = static_cast<std::uint8_t*>(address);
  segment->size = size;
  segment->handle = connection_.x.xcb_generate_id(connection_.c());
  xcb_generic_error_t* error = connection_.x.xcb_request_check(
      connection_.c(), connection_.shm->attach_checked(connection_.c(), segment->handle, static_cast<std::uint32_t>(id), 0));
  // Attached by both (or refused): the segment goes once both let go of it.
  ::shmctl(id, IPC_RMID, nullptr);
  if (error) {  // a display on another machine cannot reach it
    std::free(error);
    socket_only_ = true;
    get_logger("WindowCapture")
        .info("The X display " + connection_.name() + " cannot share memory with the server: pictures through the socket");
    return nullptr;
  }
  segments_.push_back(segment);
  return segment;
}

void PixelReader::read_into(Segment* through, xcb_drawable_t source, int x, int y, const std::vector<Area>& areas,
                            std::uint32_t* to, int stride) {
  if (through) {
    read_shared(*through, source, x, y, areas, to, stride);
  } else {
    read_socket(source, x, y, areas, to, stride);
  }
}

// Every request goes out before the first answer is awaited: one round trip for all areas.
void PixelReader::read_shared(Segment& through, xcb_drawable_t source, int x, int y, const std::vector<Area>& areas,
                              std::uint32_t* to, int stride) {
  xcb_connection_t* c = connection_.c();
  std::vector<xcb_shm_get_image_cookie_t> asked;
  std::size_t offset = 0;
  for (const Area& area : areas) {
    asked.push_back(connection_.shm->get_image(c, source, static_cast<std::int16_t>(x + area.x),
                                               static_cast<std::int16_t>(y + area.y), static_cast<std::uint16_t>(area.width),
                                               static_cast<std::uint16_t>(area.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                               through.handle, static_cast<std::uint32_t>(offset)));
    offset += bytes_of(area);
  }
  std::vector<Reply<xcb_shm_get_image_reply_t>> answers;
  for (const auto& cookie : asked) {
    xcb_generic_error_t* error = nullptr;
    answers.push_back(reply(connection_.shm->get_image_reply(c, cookie, &error)));
    std::free(error);
  }
  offset = 0;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const Area& area = areas[i];
    if (!answers[i]) not_capturable();
    const int bits = readable_bits(connection_, answers[i]->depth, answers[i]->size, area.width, area.height);
    copy_rows(through.address + offset, static_cast<int>(answers[i]->size / static_cast<std::uint32_t>(area.height)), bits,
              area.width, area.height, to + static_cast<std::size_t>(area.y) * stride + area.x, stride);
    offset += bytes_of(area);
  }
}

void PixelReader::read_socket(xcb_drawable_t source, int x, int y, const std::vector<Area>& areas, std::uint32_t* to,
                              int stride) {
  const Xcb& xcb = connection_.x;
  xcb_connection_t* c = connection_.c();
  std::vector<xcb_get_image_cookie_t> asked;
  for (const Area& area : areas)
    asked.push_back(xcb.xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, source, static_cast<std::int16_t>(x + area.x),
                                      static_cast<std::int16_t>(y + area.y), static_cast<std::uint16_t>(area.width),
                                      static_cast<std::uint16_t>(area.height), ~0u));
  std::vector<Reply<xcb_get_image_reply_t>> answers;
  for (const auto& cookie : asked) {
    xcb_generic_error_t* error = nullptr;
    answers.push_back(reply(xcb.xcb_get_image_reply(c, cookie, &error)));
    std::free(error);
  }
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const Area& area = areas[i];
    if (!answers[i]) not_capturable();
    const auto length = static_cast<std::size_t>(xcb.xcb_get_image_data_length(answers[i].get()));
    const int bits = readable_bits(connection_, answers[i]->depth, length, area.width, area.height);
    copy_rows(xcb.xcb_get_image_data(answers[i].get()), static_cast<int>(length / static_cast<std::size_t>(area.height)),
              bits, area.width, area.height, to + static_cast<std::size_t>(area.y) * stride + area.x, stride);
  }
}

Image PixelReader::read(xcb_drawable_t source, int x, int y, int width, int height, const Image* before,
                        std::vector<Area>* differ) {
  if (width <= 0 || height <= 0) not_capturable();
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
  const std::shared_ptr<Segment> segment = free_segment(bytes);
  if (segment && connection_.bits_per_pixel(24) == 32 && connection_.least_significant_byte_first()) {
    // The display writes the picture into the segment, which becomes the picture (32 bits a pixel,
    // rows back to back: as an Image holds them). In strips, all asked for at once: while the
    // display writes one, the one before is compared with the picture before.
    constexpr int kStrips = 8;
    const int rows = (height + kStrips - 1) / kStrips;
    std::vector<xcb_shm_get_image_cookie_t> asked;
    for (int first = 0; first < height; first += rows)
      asked.push_back(connection_.shm->get_image(
          connection_.c(), source, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y + first),
          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(std::min(rows, height - first)), ~0u,
          XCB_IMAGE_FORMAT_Z_PIXMAP, segment->handle, static_cast<std::uint32_t>(static_cast<std::size_t>(first) * width * 4)));
    Image out(width, height, reinterpret_cast<const std::uint32_t*>(segment->address), segment);
    bool whole = true;
    for (std::size_t i = 0; i < asked.size(); ++i) {
      xcb_generic_error_t* error = nullptr;
      auto answer = reply(connection_.shm->get_image_reply(connection_.c(), asked[i], &error));
      std::free(error);
      const int first = static_cast<int>(i) * rows, last = std::min(height, first + rows);
      const std::size_t strip = static_cast<std::size_t>(last - first) * width * 4;
      whole = whole && answer && answer->size == strip && connection_.bits_per_pixel(answer->depth) == 32;
      if (whole && before && differ) changed_rows(*before, out, first, last, *differ);
    }
    if (whole) return out;
    // Not as it was asked for (another depth, or an error): the picture read the slow way below.
    if (differ) differ->clear();
  }
  std::uint32_t* to = nullptr;
  Image out = Image::to_fill(width, height, to);
  read_into(segment.get(), source, x, y, {Area{0, 0, width, height}}, to, width);
  if (before && differ) *differ = changed_rows(*before, out);
  return out;
}

Image PixelReader::patched(const Image& last, xcb_drawable_t source, int x, int y, const std::vector<Area>& areas) {
  std::uint32_t* to = nullptr;
  Image out = Image::to_fill(last.width(), last.height(), to);
  std::memcpy(to, last.pixels(), last.pixel_count() * 4);
  std::size_t bytes = 0;
  for (const Area& area : areas) bytes += bytes_of(area);
  const std::shared_ptr<Segment> scratch = free_segment(bytes);
  read_into(scratch.get(), source, x, y, areas, to, last.width());
  return out;
}

}  // namespace kavro::x11
