#include "stub_drawing.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb_truetype.h>

#include "recording/caption_font.hpp"
#include "text/utf8.hpp"

namespace kavro::stub {

namespace {

// The home screen in the TV's own units (1920 wide), scaled as the screen is: a menu row, then the
// tiles' grid below it.
constexpr int kMenuHeight = 120;
constexpr int kMenuTextPx = 44;   // the large type
constexpr int kLabelTextPx = 30;  // the small type
constexpr int kAppTextPx = 56;
constexpr std::uint32_t kGround = 0x101830, kTile = 0x3A4660, kFocusRing = 0xFFD400, kFocusedTile = 0xF2F4F8;
constexpr std::uint32_t kLightText = 0xE8ECF4, kDimText = 0x9AA4B8, kDarkText = 0x101830;
const char* const kMenu[] = {"Home", "Apps", "Search", "Settings"};

std::vector<unsigned> codepoints(std::string_view text) {
  std::vector<unsigned> out;
  for (std::size_t i = 0; i < text.size();) out.push_back(decode_utf8(text, i));
  return out;
}

std::uint32_t app_colour(const std::string& id) {
  const std::size_t h = std::hash<std::string>{}(id);
  return 0x404040u | static_cast<std::uint32_t>(h & 0x7F7F7Fu);
}

// c over the pixel at `alpha` of 255.
std::uint32_t blend(std::uint32_t pixel, std::uint32_t c, unsigned alpha) {
  const auto channel = [&](int shift) {
    return ((((pixel >> shift) & 0xFF) * (255 - alpha) + ((c >> shift) & 0xFF) * alpha + 127) / 255) << shift;
  };
  return channel(16) | channel(8) | channel(0);
}

// The built-in font (the server's captions' own), its glyphs kept once made; shared by every
// thread that draws or measures.
class Font {
 public:
  struct Glyph {
    int width = 0, height = 0, left = 0, top = 0, advance = 0;
    std::vector<unsigned char> coverage;
  };
  Font() {
    const auto bytes = caption_font();
    stbtt_InitFont(&info_, bytes.data(), stbtt_GetFontOffsetForIndex(bytes.data(), 0));
  }
  // (The glyph stays where it is: a map's elements do not move.)
  const Glyph& glyph(unsigned codepoint, int px) {
    std::lock_guard lock(mutex_);
    auto [it, made] = glyphs_.try_emplace({codepoint, px});
    if (!made) return it->second;
    Glyph& g = it->second;
    const float scale = stbtt_ScaleForPixelHeight(&info_, static_cast<float>(px));
    int index = stbtt_FindGlyphIndex(&info_, static_cast<int>(codepoint));
    if (index == 0) index = stbtt_FindGlyphIndex(&info_, '?');
    int advance = 0, bearing = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphHMetrics(&info_, index, &advance, &bearing);
    stbtt_GetGlyphBitmapBox(&info_, index, scale, scale, &x0, &y0, &x1, &y1);
    g.advance = static_cast<int>(std::lround(advance * scale));
    g.width = std::max(0, x1 - x0);
    g.height = std::max(0, y1 - y0);
    g.left = x0;
    g.top = y0;
    g.coverage.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
    if (!g.coverage.empty()) stbtt_MakeGlyphBitmap(&info_, g.coverage.data(), g.width, g.height, g.width, scale, scale, index);
    return g;
  }

 private:
  stbtt_fontinfo info_{};
  std::mutex mutex_;
  std::map<std::pair<unsigned, int>, Glyph> glyphs_;
};

Font& font() {
  static Font shared;
  return shared;
}

// Paints into the picture, or only measures when there is none.
class Painter {
 public:
  Painter(StubPicture* picture, double scale) : picture_(picture), scale_(scale) {}

  int at(int units) const { return static_cast<int>(std::lround(units * scale_)); }

  void fill(int left, int top, int width, int height, std::uint32_t rgb) {
    if (!picture_) return;
    const int x0 = std::max(0, left), y0 = std::max(0, top);
    const int x1 = std::min(picture_->width, left + width), y1 = std::min(picture_->height, top + height);
    for (int y = y0; y < y1; ++y)
      std::fill_n(picture_->pixels.begin() + static_cast<std::ptrdiff_t>(y) * picture_->width + x0, std::max(0, x1 - x0), rgb);
  }

  // The text from `left` on its baseline, in window pixels; the label of its ink's box.
  DrawnLabel text(const std::string& text, int left, int baseline, int px, std::uint32_t rgb) {
    DrawnLabel label;
    label.text = text;
    int pen = left, x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (unsigned codepoint : codepoints(text)) {
      const Font::Glyph& g = font().glyph(codepoint, px);
      const int gx = pen + g.left, gy = baseline + g.top;
      if (g.width > 0 && g.height > 0) {
        x0 = std::min(x0, gx);
        y0 = std::min(y0, gy);
        x1 = std::max(x1, gx + g.width);
        y1 = std::max(y1, gy + g.height);
        paint(g, gx, gy, rgb);
      }
      pen += g.advance;
    }
    if (x1 > x0) label = DrawnLabel{text, "", false, x0, y0, x1 - x0, y1 - y0};
    return label;
  }

  int width_of(const std::string& text, int px) {
    int pen = 0;
    for (unsigned codepoint : codepoints(text)) pen += font().glyph(codepoint, px).advance;
    return pen;
  }

 private:
  void paint(const Font::Glyph& g, int gx, int gy, std::uint32_t rgb) {
    if (!picture_) return;
    for (int y = 0; y < g.height; ++y) {
      const int py = gy + y;
      if (py < 0 || py >= picture_->height) continue;
      for (int x = 0; x < g.width; ++x) {
        const int px = gx + x;
        const unsigned alpha = g.coverage[static_cast<std::size_t>(y) * g.width + x];
        if (px < 0 || px >= picture_->width || alpha == 0) continue;
        std::uint32_t& pixel = picture_->pixels[static_cast<std::size_t>(py) * picture_->width + px];
        pixel = blend(pixel, rgb, alpha);
      }
    }
  }

  StubPicture* picture_;
  double scale_;
};

void draw_home(const StubScreen& s, Painter& p, StubPicture& out) {
  std::vector<DrawnLabel>& labels = out.labels;
  const int tv_width = static_cast<int>(s.width * s.scale);
  const int tv_height = static_cast<int>(s.height * s.scale);
  p.fill(0, 0, tv_width, tv_height, kGround);
  // The menu row: the large type, the selected item (Home) brighter and underlined.
  int pen = p.at(48);
  for (std::size_t i = 0; i < std::size(kMenu); ++i) {
    DrawnLabel label = p.text(kMenu[i], pen, p.at(76), p.at(kMenuTextPx), i == 0 ? kLightText : kDimText);
    label.kind = "menu";
    if (i == 0) p.fill(pen, p.at(92), p.width_of(kMenu[i], p.at(kMenuTextPx)), std::max(1, p.at(4)), kLightText);
    labels.push_back(label);
    pen += p.width_of(kMenu[i], p.at(kMenuTextPx)) + p.at(56);
  }
  // The tiles: light labels on dark; the focused one inside its ring, dark on light.
  const int gap = s.width / 40;
  const int tile_width = (s.width - gap * (kTileColumns + 1)) / kTileColumns;
  const int tile_height = (s.height - kMenuHeight - gap * (kTileRows + 1)) / kTileRows;
  for (int row = 0; row < kTileRows; ++row)
    for (int column = 0; column < kTileColumns; ++column) {
      const int left = gap + column * (tile_width + gap);
      const int top = kMenuHeight + gap + row * (tile_height + gap);
      const bool focused = column == s.focus_column && row == s.focus_row;
      // The ring leaves a strip of ground between it and the tiles beside.
      const int ring = gap / 3;
      if (focused) {
        out.focus = {p.at(left - ring), p.at(top - ring), p.at(tile_width + 2 * ring), p.at(tile_height + 2 * ring)};
        p.fill(out.focus.x, out.focus.y, out.focus.width, out.focus.height, kFocusRing);
      }
      p.fill(p.at(left), p.at(top), p.at(tile_width), p.at(tile_height), focused ? kFocusedTile : kTile);
      const std::size_t index = static_cast<std::size_t>(row * kTileColumns + column);
      if (index >= s.tiles.size()) continue;
      DrawnLabel label = p.text(s.tiles[index], p.at(left + 24), p.at(top + tile_height - 30), p.at(kLabelTextPx),
                                focused ? kDarkText : kLightText);
      label.kind = "tile";
      label.focused = focused;
      labels.push_back(label);
    }
}

void draw_launched(const StubScreen& s, Painter& p, std::vector<DrawnLabel>& labels) {
  const int tv_width = static_cast<int>(s.width * s.scale);
  const int tv_height = static_cast<int>(s.height * s.scale);
  // A launched app fills the screen with its colour and shows its name; its white mark slides in
  // from the right and comes to rest in the middle.
  p.fill(0, 0, tv_width, tv_height, app_colour(s.launched_app));
  const std::string& name = s.launched_name.empty() ? s.launched_app : s.launched_name;
  DrawnLabel label = p.text(name, (tv_width - p.width_of(name, p.at(kAppTextPx))) / 2, tv_height / 3, p.at(kAppTextPx), 0xFFFFFF);
  label.kind = "app";
  labels.push_back(label);
  const double done = std::min(1.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - s.launched_at) /
                                        std::chrono::duration<double>(kLaunchAnimation));
  const int left = tv_width / 2 - tv_width / 10 + static_cast<int>((1.0 - done) * tv_width / 2);
  p.fill(left, tv_height / 2 - tv_height / 20, tv_width / 5, tv_height / 10, 0xFFFFFF);
}

// Blocks of random colour over the TV screen: what no encoder can make small.
void draw_noise(const StubScreen& s, Painter& p) {
  static std::mt19937 random(1);
  const int tv_width = static_cast<int>(s.width * s.scale);
  const int tv_height = static_cast<int>(s.height * s.scale);
  for (int y = 0; y < tv_height; y += 8)
    for (int x = 0; x < tv_width; x += 8) p.fill(x, y, std::min(8, tv_width - x), std::min(8, tv_height - y), random() & 0xFFFFFF);
}

// Paints into the picture's pixels when it has them; its labels and focus either way.
void draw(const StubScreen& s, StubPicture& out) {
  Painter p(out.pixels.empty() ? nullptr : &out, s.scale);
  if (s.noise) draw_noise(s, p);
  else if (!s.launched_app.empty()) draw_launched(s, p, out.labels);
  else draw_home(s, p, out);
  if (s.remote_visible) {
    const int tv_width = static_cast<int>(s.width * s.scale);
    p.fill(tv_width, 0, kRemotePanelWidth, static_cast<int>(s.height * s.scale), 0x202020);
    for (int i = 0; i < 12; ++i) p.fill(tv_width + 40 + (i % 3) * 60, 40 + (i / 3) * 60, 40, 40, 0x808080);
  }
}

}  // namespace

int window_width(const StubScreen& s) {
  return static_cast<int>(s.width * s.scale) + (s.remote_visible ? kRemotePanelWidth : 0);
}
int window_height(const StubScreen& s) { return static_cast<int>(s.height * s.scale); }

bool animating(const StubScreen& s) {
  return s.noise || (!s.launched_app.empty() &&
                     std::chrono::steady_clock::now() - s.launched_at < kLaunchAnimation + std::chrono::milliseconds(100));
}

StubPicture screen_picture(const StubScreen& s) {
  StubPicture picture;
  picture.width = window_width(s);
  picture.height = window_height(s);
  picture.pixels.assign(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height), 0);
  draw(s, picture);
  return picture;
}

StubPicture screen_layout(const StubScreen& s) {
  StubPicture layout;
  layout.width = window_width(s);
  layout.height = window_height(s);
  draw(s, layout);
  return layout;
}

}  // namespace kavro::stub
