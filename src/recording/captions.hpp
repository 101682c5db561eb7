#pragma once
// A caption band over the bottom of a picture: what the agent did, readable in any player.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capture/image.hpp"

namespace kavro {

class CaptionPainter {
 public:
  // Throws RecordingError when the built-in font cannot be read.
  CaptionPainter();
  ~CaptionPainter();
  CaptionPainter(const CaptionPainter&) = delete;
  CaptionPainter& operator=(const CaptionPainter&) = delete;

  // A copy of the picture with the text on a dark band along its bottom (a red one for a
  // failure); text that does not fit ends in an ellipsis.
  Image with_caption(const Image& picture, const std::string& text, bool failed);

 private:
  struct Glyph {
    int width = 0, height = 0, left = 0, top = 0, advance = 0;
    std::vector<unsigned char> coverage;
  };
  const Glyph& glyph(unsigned codepoint, int pixel_height);
  // The text's code points that fit in `room` pixels, with an ellipsis when some do not.
  std::vector<unsigned> fitting(const std::string& text, int room, int pixel_height);

  struct Font;
  std::unique_ptr<Font> font_;
  std::map<std::pair<unsigned, int>, Glyph> glyphs_;
};

}  // namespace kavro
