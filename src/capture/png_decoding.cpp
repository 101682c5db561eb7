// Decoding PNG (what macOS's screencapture writes) through Debian's stb_image, built here once.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC  // the tests build their own decoder beside this one
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

#include "capture/image.hpp"

namespace kavro {

std::optional<Image> decode_png(const std::string& bytes) {
  int width = 0, height = 0, channels = 0;
  unsigned char* rgb = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                             static_cast<int>(bytes.size()), &width, &height, &channels, 3);
  if (!rgb) return std::nullopt;
  std::uint32_t* to = nullptr;
  Image out = Image::to_fill(width, height, to);
  for (std::size_t i = 0; i < out.pixel_count(); ++i)
    to[i] = (std::uint32_t{rgb[i * 3]} << 16) | (std::uint32_t{rgb[i * 3 + 1]} << 8) | rgb[i * 3 + 2];
  stbi_image_free(rgb);
  return out;
}

}  // namespace kavro
