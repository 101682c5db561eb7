#include "capture/image.hpp"

#include <algorithm>

// The stb headers (Debian's libstb-dev): the writer and the resizer, built here once.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC  // the tests build their own decoder beside this one
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

namespace kavro {

Image scaled_to_width(const Image& image, int max_width) {
  if (image.width <= max_width || max_width <= 0) return image;
  Image out;
  out.width = max_width;
  out.height = std::max(1, static_cast<int>((static_cast<long long>(image.height) * max_width + image.width / 2) /
                                            image.width));
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  stbir_resize_uint8(image.rgb.data(), image.width, image.height, 0, out.rgb.data(), out.width, out.height, 0, 3);
  return out;
}

namespace {

void append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

std::string encode_image(const Image& image, ImageFormat format, int quality) {
  std::string bytes;
  if (format == ImageFormat::Jpeg) {
    stbi_write_jpg_to_func(append, &bytes, image.width, image.height, 3, image.rgb.data(), std::clamp(quality, 1, 100));
  } else {
    // A quicker deflate than the default: screenshots are mostly flat areas, which compress well anyway.
    stbi_write_png_compression_level = 2;
    stbi_write_png_to_func(append, &bytes, image.width, image.height, 3, image.rgb.data(), image.width * 3);
  }
  return bytes;
}

std::optional<Image> decode_png(const std::string& bytes) {
  int width = 0, height = 0, channels = 0;
  unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                static_cast<int>(bytes.size()), &width, &height, &channels, 3);
  if (!pixels) return std::nullopt;
  Image out{width, height, std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(width) * height * 3)};
  stbi_image_free(pixels);
  return out;
}

const char* mime_type(ImageFormat format) { return format == ImageFormat::Jpeg ? "image/jpeg" : "image/png"; }

std::string base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += kDigits[(n >> 6) & 63];
    out += kDigits[n & 63];
  }
  if (i < bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace kavro
