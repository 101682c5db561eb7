#pragma once
// The picture formats a screenshot may take: one row each, read by the argument's check and
// schema, the request, the texts and the save_to check.
#include <span>
#include <string>
#include <string_view>

namespace kavro {

class Image;

enum class ImageFormat { Png, Jpeg };

struct ImageFormatRow {
  ImageFormat format;
  std::string_view name;       // as clients ask for it: "png"
  std::string_view label;      // as texts name it: "PNG"
  std::string_view mime_type;  // "image/png"
  std::span<const std::string_view> extensions;  // of a file it is saved to, the usual first
  bool has_quality;            // whether the quality argument counts
  // The encoded bytes of the image (quality 1 to 100 where it counts). PNG is exact.
  std::string (*encode)(const Image& image, int quality);
};

// Every format, in the order the schema lists them.
std::span<const ImageFormatRow> image_formats();
const ImageFormatRow& image_format(ImageFormat format);
// The row of the format clients name so, or null.
const ImageFormatRow* image_format_named(std::string_view name);

}  // namespace kavro
