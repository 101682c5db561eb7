#pragma once
// Decoding the images the server answers with, as a host would (the stb decoder).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavro::test {

struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// Nothing when the bytes are no PNG or JPEG that decodes.
std::optional<Decoded> decode_image(const std::string& bytes);
std::string from_base64(const std::string& text);

}  // namespace kavro::test
