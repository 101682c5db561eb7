#pragma once
// The picture formats a screenshot may take: one row each, read by the argument's check and
// schema, the request, the texts and the save_to check.
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kavro {

class Image;
struct RowsChanged;
class JpegStream;
class PngStream;

// What an encoder keeps from one picture to the next of a stream of pictures of one size (the rows
// of the last, coded); encoding without it starts afresh.
struct EncoderMemory {
  EncoderMemory();
  ~EncoderMemory();
  EncoderMemory(EncoderMemory&&) noexcept;
  EncoderMemory& operator=(EncoderMemory&&) noexcept;
  std::unique_ptr<PngStream> png;
  std::unique_ptr<JpegStream> jpeg;
};

enum class ImageFormat { Png, Jpeg };

struct ImageFormatRow {
  ImageFormat format;
  std::string_view name;       // as clients ask for it: "png"
  std::string_view label;      // as texts name it: "PNG"
  std::string_view mime_type;  // "image/png"
  std::span<const std::string_view> extensions;  // of a file it is saved to, the usual first
  bool has_quality;            // whether the quality argument counts
  // The encoded bytes of the image (quality 1 to 100 where it counts). PNG is exact. `changed`
  // (or null): where it differs from the picture before.
  std::string (*encode)(const Image& image, int quality, EncoderMemory& memory, const RowsChanged* changed);
};

// Every format, in the order the schema lists them.
std::span<const ImageFormatRow> image_formats();
const ImageFormatRow& image_format(ImageFormat format);
// The row of the format clients name so, or null.
const ImageFormatRow* image_format_named(std::string_view name);

}  // namespace kavro
