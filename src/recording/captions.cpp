/*
 * Draws a caption onto a copy of a picture: darkens a band along the bottom, cuts the text to the
 * room there, then stamps it glyph by glyph in white. Measuring and drawing take their advances
 * from the same glyph cache, so text that was measured to fit also fits when drawn. The cache
 * lives as long as the painter and is filled by both steps, so even drawing changes the painter's
 * state.
 */
#include "recording/captions.hpp"

#include <algorithm>
#include <cstring>

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb_truetype.h>

#include "recording/caption_font.hpp"
#include "recording/recording_error.hpp"
#include "text/utf8.hpp"

namespace kavro {

namespace {

constexpr unsigned kEllipsis = 0x2026;

// c over the pixel at `alpha` of 256.
std::uint32_t blend(std::uint32_t pixel, std::uint32_t c, unsigned alpha) {
  // The weights add up to 256, so the shift by 8 divides exactly: white under black at 180 becomes
  // 255 * 76 >> 8 = 75.
  const unsigned keep = 256 - alpha;
  const auto channel = [&](int shift) {
    return ((((pixel >> shift) & 0xFF) * keep + ((c >> shift) & 0xFF) * alpha) >> 8) << shift;
  };
  return channel(16) | channel(8) | channel(0);
}

// White through a glyph's coverage, onto the band of a picture (`out`, `width` pixels a row) that
// runs from row `top` to `bottom`; what falls outside it is left out.
struct Stamp {
  std::uint32_t* out;
  int width, top, bottom;
  void put(const unsigned char* coverage, int glyph_width, int glyph_height, int left, int glyph_top) const {
    for (int gy = 0; gy < glyph_height; ++gy) {
      const int y = glyph_top + gy;
      if (y < top || y >= bottom) continue;
      for (int gx = 0; gx < glyph_width; ++gx) {
        const int x = left + gx;
        if (x < 0 || x >= width) continue;
        const unsigned c = coverage[static_cast<std::size_t>(gy) * glyph_width + gx];
        // Stretches coverage from 0..255 to 0..256, so that a fully covered pixel (255 + 1) turns
        // pure white.
        if (c) out[y * width + x] = blend(out[y * width + x], 0xFFFFFF, c + (c >> 7));
      }
    }
  }
};

}  // namespace

struct CaptionPainter::Font {
  stbtt_fontinfo info;
};

CaptionPainter::CaptionPainter() : font_(std::make_unique<Font>()) {
  const auto bytes = caption_font();
  // The font info keeps pointing into these bytes, so they must outlive the painter.
  if (!stbtt_InitFont(&font_->info, bytes.data(), stbtt_GetFontOffsetForIndex(bytes.data(), 0)))
    throw RecordingError("The captions' font could not be read.");
}

// Defined here, where Font is complete: the header only declares it, and unique_ptr needs the
// whole type to delete it.
CaptionPainter::~CaptionPainter() = default;

const CaptionPainter::Glyph& CaptionPainter::glyph(unsigned codepoint, int pixel_height) {
  const auto key = std::make_pair(codepoint, pixel_height);
  if (auto found = glyphs_.find(key); found != glyphs_.end()) return found->second;
  // Clearing ends every reference handed out before, so a caller must be done with one glyph
  // before it asks for another.
  if (glyphs_.size() > 2000) glyphs_.clear();  // many scripts in one long recording
  const float scale = stbtt_ScaleForPixelHeight(&font_->info, static_cast<float>(pixel_height));
  int index = stbtt_FindGlyphIndex(&font_->info, static_cast<int>(codepoint));
  // Index 0 means that the font lacks the character; the question mark is then cached under the
  // missing character's own key.
  if (index == 0) index = stbtt_FindGlyphIndex(&font_->info, '?');
  Glyph g;
  int advance = 0, bearing = 0;
  stbtt_GetGlyphHMetrics(&font_->info, index, &advance, &bearing);
  g.advance = static_cast<int>(advance * scale + 0.5f);
  int x0, y0, x1, y1;
  stbtt_GetGlyphBitmapBox(&font_->info, index, scale, scale, &x0, &y0, &x1, &y1);
  g.width = std::max(0, x1 - x0);
  g.height = std::max(0, y1 - y0);
  // Offsets from the pen on the baseline, with y growing downwards: a letter that stands on the
  // baseline has a negative top.
  g.left = x0;
  g.top = y0;
  g.coverage.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
  // A space has an empty box: nothing to draw, only an advance.
  if (!g.coverage.empty())
    stbtt_MakeGlyphBitmap(&font_->info, g.coverage.data(), g.width, g.height, g.width, scale, scale, index);
  return glyphs_.emplace(key, std::move(g)).first->second;
}

Image CaptionPainter::with_caption(const Image& picture, const std::string& text, bool failed) {
  const int width = picture.width(), height = picture.height();
  std::uint32_t* out = nullptr;
  Image result = Image::to_fill(width, height, out);
  std::memcpy(out, picture.pixels(), picture.pixel_count() * sizeof(std::uint32_t));
  // A picture 720 high gets a band of 65, with type 39 high and margins of 32. One under 14 high
  // has no room for the smallest band and comes back as a plain copy.
  const int band = std::clamp(height / 11, 14, 96);
  const int top = height - band;
  if (top < 0) return result;
  const std::uint32_t shade = failed ? 0x7A0E0E : 0x000000;
  for (int y = top; y < height; ++y)
    for (int x = 0; x < width; ++x) out[y * width + x] = blend(out[y * width + x], shade, 180);

  const int pixel_height = band * 3 / 5;
  const int margin = band / 2;
  int ascent = 0, descent = 0, gap = 0;
  stbtt_GetFontVMetrics(&font_->info, &ascent, &descent, &gap);
  const float scale = stbtt_ScaleForPixelHeight(&font_->info, static_cast<float>(pixel_height));
  // Descent is negative, so this centres the span from ascent to descent within the band.
  const int baseline = top + (band + static_cast<int>((ascent + descent) * scale)) / 2;

  const std::vector<unsigned> shown = fitting(text, width - 2 * margin, pixel_height);
  const Stamp stamp{out, width, top, height};
  int pen = margin;
  for (const unsigned c : shown) {
    const Glyph& g = glyph(c, pixel_height);
    stamp.put(g.coverage.data(), g.width, g.height, pen + g.left, baseline + g.top);
    pen += g.advance;
  }
  return result;
}

std::vector<unsigned> CaptionPainter::fitting(const std::string& text, int room, int pixel_height) {
  std::vector<unsigned> shown;
  // The loop has no step of its own: decode_utf8 moves i past each character.
  for (std::size_t i = 0; i < text.size();) {
    const unsigned c = decode_utf8(text, i);
    shown.push_back(c < 0x20 ? ' ' : c);
  }
  int used = 0;
  std::size_t fits = 0;
  for (; fits < shown.size(); ++fits) {
    const int next = used + glyph(shown[fits], pixel_height).advance;
    if (next > room) break;
    used = next;
  }
  if (fits < shown.size()) {
    // Characters are dropped until the ellipsis fits too: with room 100, advances of 30 and an
    // ellipsis of 25, three fit (90), but one goes, leaving 60 + 25. With hardly any room, the
    // ellipsis stands alone.
    const int ellipsis = glyph(kEllipsis, pixel_height).advance;
    while (fits > 0 && used + ellipsis > room) used -= glyph(shown[--fits], pixel_height).advance;
    shown.resize(fits);
    shown.push_back(kEllipsis);
  }
  return shown;
}

}  // namespace kavro
