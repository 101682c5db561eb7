#include "capture/x11/pixel_reader.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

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

PixelReader::~PixelReader() { release_segment(); }

void PixelReader::release_segment() {
  if (segment_.attached) connection_.shm->detach(connection_.c(), segment_.handle);
  if (segment_.address) ::shmdt(segment_.address);
  segment_ = Segment{};
}

bool PixelReader::shared_memory(std::size_t bytes) {
  if (socket_only_ || !connection_.shm) return false;
  if (segment_.attached && segment_.size >= bytes) return true;
  release_segment();
  const std::size_t size = (bytes + (1u << 20) - 1) & ~std::size_t{(1u << 20) - 1};  // whole megabytes
  const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  void* address = id < 0 ? reinterpret_cast<void*>(-1) : ::shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
    socket_only_ = true;
    return false;
  }
  segment_ = {id, static_cast<std::uint8_t*>(address), size, connection_.x.xcb_generate_id(connection_.c()), false};
  xcb_generic_error_t* error = connection_.x.xcb_request_check(
      connection_.c(), connection_.shm->attach_checked(connection_.c(), segment_.handle, static_cast<std::uint32_t>(id), 0));
  // Attached by both (or refused): the segment goes once both let go of it.
  ::shmctl(id, IPC_RMID, nullptr);
  if (error) {  // a display on another machine cannot reach it
    std::free(error);
    release_segment();
    socket_only_ = true;
    get_logger("WindowCapture")
        .info("The X display " + connection_.name() + " cannot share memory with the server: pictures through the socket");
    return false;
  }
  segment_.attached = true;
  return true;
}

void PixelReader::read_into(xcb_drawable_t source, int x, int y, const std::vector<Area>& areas, std::uint32_t* to,
                            int stride) {
  const Xcb& xcb = connection_.x;
  xcb_connection_t* c = connection_.c();
  std::size_t total = 0;
  for (const Area& area : areas) total += bytes_of(area);
  // Every request goes out before the first answer is awaited: one round trip for all areas.
  if (shared_memory(total)) {
    std::vector<xcb_shm_get_image_cookie_t> asked;
    std::size_t offset = 0;
    for (const Area& area : areas) {
      asked.push_back(connection_.shm->get_image(c, source, static_cast<std::int16_t>(x + area.x),
                                                 static_cast<std::int16_t>(y + area.y), static_cast<std::uint16_t>(area.width),
                                                 static_cast<std::uint16_t>(area.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                 segment_.handle, static_cast<std::uint32_t>(offset)));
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
      copy_rows(segment_.address + offset, static_cast<int>(answers[i]->size / static_cast<std::uint32_t>(area.height)), bits,
                area.width, area.height, to + static_cast<std::size_t>(area.y) * stride + area.x, stride);
      offset += bytes_of(area);
    }
    return;
  }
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

Image PixelReader::read(xcb_drawable_t source, int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) not_capturable();
  std::uint32_t* to = nullptr;
  Image out = Image::to_fill(width, height, to);
  read_into(source, x, y, {Area{0, 0, width, height}}, to, width);
  return out;
}

Image PixelReader::patched(const Image& last, xcb_drawable_t source, int x, int y, const std::vector<Area>& areas) {
  std::uint32_t* to = nullptr;
  Image out = Image::to_fill(last.width(), last.height(), to);
  std::memcpy(to, last.pixels(), last.pixel_count() * 4);
  read_into(source, x, y, areas, to, last.width());
  return out;
}

}  // namespace kavro::x11
