/*
 * Ties each picture format to its names, extensions and encoder in one table, which callers search
 * by enum value or by name. The encoders share a signature, so a row can be used without knowing
 * its format. Each makes its stream on first use and keeps it in the caller's EncoderMemory for
 * later pictures.
 */
#include "capture/image_formats.hpp"

#include <algorithm>

#include "capture/image.hpp"
#include "capture/jpeg_encoding.hpp"
#include "capture/png_encoding.hpp"

namespace kavro {

namespace {

constexpr std::string_view kPngExtensions[] = {".png"};
constexpr std::string_view kJpegExtensions[] = {".jpg", ".jpeg"};

std::string png(const Image& image, int, EncoderMemory& memory, const RowsChanged* changed) {
  if (!memory.png) memory.png = std::make_unique<PngStream>();
  return memory.png->encode(image, changed);
}
std::string jpeg(const Image& image, int quality, EncoderMemory& memory, const RowsChanged* changed) {
  if (!memory.jpeg) memory.jpeg = std::make_unique<JpegStream>();
  // A quality outside the range is pulled in, not refused: 0 becomes 1 and 150 becomes 100.
  return memory.jpeg->encode(image, std::clamp(quality, 1, 100), changed);
}

// image_format picks rows by position, so a change of order here must be made there too.
const ImageFormatRow kRows[] = {
    {ImageFormat::Png, "png", "PNG", "image/png", kPngExtensions, false, png},
    {ImageFormat::Jpeg, "jpeg", "JPEG", "image/jpeg", kJpegExtensions, true, jpeg},
};

}  // namespace

EncoderMemory::EncoderMemory() = default;
EncoderMemory::~EncoderMemory() = default;
EncoderMemory::EncoderMemory(EncoderMemory&&) noexcept = default;
EncoderMemory& EncoderMemory::operator=(EncoderMemory&&) noexcept = default;

std::span<const ImageFormatRow> image_formats() { return kRows; }

const ImageFormatRow& image_format(ImageFormat format) {
  // No default: a format without its row is a compile-time warning here.
  switch (format) {
    case ImageFormat::Png: return kRows[0];
    case ImageFormat::Jpeg: return kRows[1];
  }
  // Reached only by a value outside the enum, which gets the PNG row.
  return kRows[0];
}

const ImageFormatRow* image_format_named(std::string_view name) {
  // The match is exact, case included; an unknown name gives null, which the caller must check.
  for (const ImageFormatRow& row : kRows)
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace kavro
