// Encoding: PNG through stb's writer with libdeflate doing the compression (stb's own deflate
// was four fifths of a screenshot's time), JPEG through libjpeg-turbo. Decoding PNG (macOS's
// screencapture files) through stb.
#include <libdeflate.h>
#include <libyuv/convert_from_argb.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "capture/image.hpp"

namespace {

// One compressor per thread: picture work runs on a few workers at once, and making one costs
// more than compressing a screen.
unsigned char* deflate_for_png(unsigned char* data, int length, int* out_length, int level) {
  thread_local std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(level), &libdeflate_free_compressor);
  *out_length = 0;
  if (!compressor) return nullptr;
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), static_cast<std::size_t>(length));
  auto* out = static_cast<unsigned char*>(std::malloc(bound));
  if (!out) return nullptr;
  *out_length = static_cast<int>(libdeflate_zlib_compress(compressor.get(), data, static_cast<std::size_t>(length), out, bound));
  return out;
}

}  // namespace

// The stb headers (Debian's libstb-dev): the PNG writer and the PNG decoder, built here once.
#define STBIW_ZLIB_COMPRESS deflate_for_png
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC  // the tests build their own decoder beside this one
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>
#include <stb_image_write.h>

namespace kavro {

namespace {

// libdeflate's level 2 with the "up" filter on every row: on screens (flat areas, lines and
// text) it was the fastest of the levels and filters measured, and as small as any within a few
// per cent (README, "Screenshots").
constexpr int kPngLevel = 2;
constexpr int kPngFilterUp = 2;

}  // namespace

std::string encode_png(const Image& image) {
  const std::unique_ptr<std::uint8_t[]> rgb(new std::uint8_t[image.pixel_count() * 3]);  // R, G, B: libyuv's RAW
  libyuv::ARGBToRAW(reinterpret_cast<const std::uint8_t*>(image.pixels()), image.width() * 4, rgb.get(),
                    image.width() * 3, image.width(), image.height());
  // stb's writer reads its settings from globals: set once, before the first PNG, never again.
  static const bool configured = (stbi_write_png_compression_level = kPngLevel,
                                  stbi_write_force_png_filter = kPngFilterUp, true);
  (void)configured;
  std::string bytes;
  int length = 0;
  unsigned char* encoded = stbi_write_png_to_mem(rgb.get(), image.width() * 3, image.width(), image.height(), 3, &length);
  if (!encoded) throw std::runtime_error("the PNG encoder failed");
  bytes.assign(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
  STBIW_FREE(encoded);
  return bytes;
}

std::string encode_jpeg(const Image& image, int quality) {
  thread_local std::unique_ptr<void, decltype(&tjDestroy)> compressor(tjInitCompress(), &tjDestroy);
  if (!compressor) throw std::runtime_error("the JPEG encoder could not be made");
  unsigned char* encoded = nullptr;
  unsigned long length = 0;
  // Full colour resolution at the highest qualities, halved colour resolution below, as is usual.
  const int subsampling = quality > 90 ? TJSAMP_444 : TJSAMP_420;
  if (tjCompress2(compressor.get(), reinterpret_cast<const unsigned char*>(image.pixels()), image.width(),
                  image.width() * 4, image.height(), TJPF_BGRX, &encoded, &length, subsampling, quality, 0) != 0) {
    tjFree(encoded);
    throw std::runtime_error(std::string("the JPEG encoder failed: ") + tjGetErrorStr2(compressor.get()));
  }
  std::string bytes(reinterpret_cast<const char*>(encoded), length);
  tjFree(encoded);
  return bytes;
}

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
