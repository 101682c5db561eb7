#pragma once
// A captured picture in memory, and what a screenshot makes of it: scaled down to a width, and
// encoded as PNG or JPEG.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavro {

// 8-bit RGB, rows top to bottom, no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// The image scaled to at most `max_width` wide, aspect kept; never enlarged.
Image scaled_to_width(const Image& image, int max_width);

enum class ImageFormat { Png, Jpeg };
// The encoded bytes; `quality` (1-100) counts for JPEG only.
std::string encode_image(const Image& image, ImageFormat format, int quality = 80);

// A PNG file's picture (what macOS's screencapture writes); nothing when it does not decode.
std::optional<Image> decode_png(const std::string& bytes);

// The MIME type of the format ("image/png", "image/jpeg").
const char* mime_type(ImageFormat format);

// Base64 of bytes (for an MCP image item).
std::string base64(const std::string& bytes);

}  // namespace kavro
