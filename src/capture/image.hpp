#pragma once
// A captured picture in memory, and what a screenshot makes of it: scaled down to a width,
// encoded as PNG (zlib, png_encoding.hpp) or JPEG (libjpeg-turbo; the formats' table is
// image_formats.hpp), and a fingerprint that tells two pictures apart without comparing them whole.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kavro {

// 32-bit pixels as the X server and Windows' device-independent bitmaps hold them: the bytes
// B, G, R and one unused, that is 0x..RRGGBB in a little-endian word. Rows top to bottom, no
// padding. Copies share the pixels, which never change once the image is made.
class Image {
 public:
  Image() = default;
  Image(int width, int height, std::vector<std::uint32_t> pixels);
  // Pixels in a buffer that `owner` keeps alive (the X server's reply, a Windows bitmap): a
  // capture needs no copy of them.
  Image(int width, int height, const std::uint32_t* pixels, std::shared_ptr<const void> owner);
  // An image whose pixels the caller fills in through `fill` before anybody else sees it.
  static Image to_fill(int width, int height, std::uint32_t*& fill);
  // Whether it was made by to_fill: its pixels may be filled in again as a new picture once
  // nobody else holds them; refillable gives them then (when this is their last copy), else null.
  bool fillable() const { return fillable_; }
  std::uint32_t* refillable() const;

  int width() const { return width_; }
  int height() const { return height_; }
  const std::uint32_t* pixels() const { return pixels_; }
  std::size_t pixel_count() const { return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_); }

 private:
  int width_ = 0;
  int height_ = 0;
  const std::uint32_t* pixels_ = nullptr;
  std::shared_ptr<const void> owner_;
  bool fillable_ = false;  // made by to_fill
};

// The widest picture a client may ask for (an 8K screen).
inline constexpr int kWidestPicture = 7680;

// Where a picture differs from the one before it, whose pixels are at `since`: in rows [first,
// last) at most. An encoder that still holds that picture compares those rows alone.
struct RowsChanged {
  const std::uint32_t* since = nullptr;
  int first = 0, last = 0;
};

// The image scaled to at most `max_width` wide, aspect kept; never enlarged.
Image scaled_to_width(const Image& image, int max_width);
// The same with the steps on the way (the picture halved while more than twice too wide), which
// rescale_rows makes again in part; rescale_rows also says which rows of the result it made again.
struct ScaledSteps {
  std::vector<Image> halved;
  Image result;
  // Against the result it was made from (which names it while that one is alive).
  std::optional<RowsChanged> changed;
};
ScaledSteps scale_to_width(const Image& image, int max_width);
// A result before, to be written again as the next one (when nobody else holds it), and the rows
// in which it differs from the result the next is made from; its other rows are taken as they are.
struct ScaledSpare {
  Image image;
  int first = 0, last = std::numeric_limits<int>::max();
};
// The steps of `image`, which differs from the picture `before` was made from in rows [first,
// last) alone: those rows made again, the rest kept; exactly what scale_to_width makes of it.
ScaledSteps rescale_rows(const Image& image, const ScaledSteps& before, int first, int last, ScaledSpare spare = {});
// The height an image of this size has once scaled to `width`.
int scaled_height(int width, int height, int to_width);

// The encoders: PNG is exact; JPEG's quality is 1 to 100.
std::string encode_png(const Image& image);
std::string encode_jpeg(const Image& image, int quality);

// A rectangle of a picture, in its pixels.
struct PixelArea {
  int x, y, width, height;
  bool operator==(const PixelArea&) const = default;
};

// A PNG file's picture (what macOS's screencapture writes); nothing when it does not decode.
std::optional<Image> decode_png(const std::string& bytes);

// Sixty-four bits that change whenever a pixel or the size changes (two checksums of the pixels).
std::uint64_t fingerprint(const Image& image);
// Where two pictures of the same size differ: the runs of rows that do, each as a full-width area
// (runs a few rows apart are one). The second form looks at rows [first, last) and adds to `runs`
// (rows after those it has seen before).
std::vector<PixelArea> changed_rows(const Image& before, const Image& after);
void changed_rows(const Image& before, const Image& after, int first, int last, std::vector<PixelArea>& runs);

}  // namespace kavro
