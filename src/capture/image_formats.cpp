#include "capture/image_formats.hpp"

#include <algorithm>

#include "capture/image.hpp"

namespace kavro {

namespace {

constexpr std::string_view kPngExtensions[] = {".png"};
constexpr std::string_view kJpegExtensions[] = {".jpg", ".jpeg"};

std::string png(const Image& image, int) { return encode_png(image); }
std::string jpeg(const Image& image, int quality) { return encode_jpeg(image, std::clamp(quality, 1, 100)); }

const ImageFormatRow kRows[] = {
    {ImageFormat::Png, "png", "PNG", "image/png", kPngExtensions, false, png},
    {ImageFormat::Jpeg, "jpeg", "JPEG", "image/jpeg", kJpegExtensions, true, jpeg},
};

}  // namespace

std::span<const ImageFormatRow> image_formats() { return kRows; }

const ImageFormatRow& image_format(ImageFormat format) {
  // No default: a format without its row is a compile-time warning here.
  switch (format) {
    case ImageFormat::Png: return kRows[0];
    case ImageFormat::Jpeg: return kRows[1];
  }
  return kRows[0];
}

const ImageFormatRow* image_format_named(std::string_view name) {
  for (const ImageFormatRow& row : kRows)
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace kavro
