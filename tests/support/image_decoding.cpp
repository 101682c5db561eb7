/*
 * Turns base64 text into bytes and PNG or JPEG bytes into RGB pixels, so the output of one
 * function can feed the other. The decoder is compiled into this file alone, with static linkage.
 */
#include "support/image_decoding.hpp"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb_image.h>

namespace kavro::test {

std::optional<Decoded> decode_image(const std::string& bytes) {
  int width = 0, height = 0, channels = 0;
  // The final 3 makes the decoder deliver RGB whatever the image holds; channels receives the
  // image's own count and goes unused.
  unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                static_cast<int>(bytes.size()), &width, &height, &channels, 3);
  if (!pixels) return std::nullopt;
  Decoded out{width, height, std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(width) * height * 3)};
  stbi_image_free(pixels);
  return out;
}

std::string from_base64(const std::string& text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value;
    // Characters outside the alphabet, padding and line breaks included, add no bits.
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else continue;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    // For "TQ==", T is 19 and Q is 16: 12 bits holding 1232, shifted right by 4 gives 77, "M"; the
    // 4 bits left over are dropped.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace kavro::test
