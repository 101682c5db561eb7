// JPEG through libjpeg-turbo.
#include "capture/jpeg_encoding.hpp"

#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace kavro {

namespace {

// Full colour resolution at the highest qualities, halved colour resolution below, as is usual.
int subsampling_for(int quality) { return quality > 90 ? TJSAMP_444 : TJSAMP_420; }

// The coded picture of `rows` pixel rows from `pixels` (a whole JPEG file).
std::string compressed(void* compressor, const std::uint32_t* pixels, int width, int rows, int quality) {
  unsigned char* encoded = nullptr;
  unsigned long length = 0;
  if (tjCompress2(compressor, reinterpret_cast<const unsigned char*>(pixels), width, width * 4, rows, TJPF_BGRX, &encoded,
                  &length, subsampling_for(quality), quality, 0) != 0) {
    tjFree(encoded);
    throw std::runtime_error(std::string("the JPEG encoder failed: ") + tjGetErrorStr2(compressor));
  }
  std::string bytes(reinterpret_cast<const char*>(encoded), length);
  tjFree(encoded);
  return bytes;
}

// Where a JPEG file's scan data begins (after the start-of-scan header); npos when it has none.
std::size_t scan_start(const std::string& file) {
  std::size_t at = 2;  // after SOI
  while (at + 4 <= file.size() && static_cast<unsigned char>(file[at]) == 0xFF) {
    const auto marker = static_cast<unsigned char>(file[at + 1]);
    const std::size_t length = (static_cast<unsigned char>(file[at + 2]) << 8) | static_cast<unsigned char>(file[at + 3]);
    at += 2 + length;
    if (marker == 0xDA) return at;
  }
  return std::string::npos;
}

// The header of the whole picture from a band's: with the whole height, and a restart after every
// row of blocks (each row's data starts afresh, as each was coded alone).
std::string whole_picture_header(std::string header, int width, int height, int block_rows) {
  for (std::size_t m = 2; m + 9 < header.size();) {
    const auto marker = static_cast<unsigned char>(header[m + 1]);
    const std::size_t length = (static_cast<unsigned char>(header[m + 2]) << 8) | static_cast<unsigned char>(header[m + 3]);
    if (marker == 0xC0) {  // SOF0: precision, then the height
      header[m + 5] = static_cast<char>(height >> 8);
      header[m + 6] = static_cast<char>(height & 0xFF);
    }
    if (marker == 0xDA) {
      const int per_row = (width + block_rows - 1) / block_rows;
      const char restart[6] = {'\xFF', '\xDD', 0, 4, static_cast<char>(per_row >> 8), static_cast<char>(per_row & 0xFF)};
      header.insert(m, restart, 6);
      break;
    }
    m += 2 + length;
  }
  return header;
}

// The file: the header, the rows of blocks with a restart marker between each two, its end.
std::string joined(const std::string& header, const std::vector<std::string>& rows) {
  std::string out = header;
  for (std::size_t b = 0; b < rows.size(); ++b) {
    if (b > 0) {
      out += '\xFF';
      out += static_cast<char>(0xD0 + (b - 1) % 8);
    }
    out += rows[b];
  }
  out.append("\xFF\xD9", 2);
  return out;
}

}  // namespace

JpegStream::JpegStream() : compressor_(tjInitCompress()) {
  if (!compressor_) throw std::runtime_error("the JPEG encoder could not be made");
}

JpegStream::~JpegStream() { tjDestroy(compressor_); }

std::string JpegStream::encode(const Image& image, int quality, const RowsChanged* changed) {
  const int width = image.width(), height = image.height();
  const int block_rows = subsampling_for(quality) == TJSAMP_420 ? 16 : 8;
  const int bands = (height + block_rows - 1) / block_rows;
  const bool same = last_.width() == width && last_.height() == height && quality_ == quality && !header_.empty();
  if (!same) rows_.assign(static_cast<std::size_t>(bands), {});
  const bool told = same && changed && changed->since == last_.pixels();
  for (int b = 0; b < bands; ++b) {
    const int first = b * block_rows, count = std::min(block_rows, height - first);
    if (told && (first + count <= changed->first || first >= changed->last)) continue;
    const std::size_t at = static_cast<std::size_t>(first) * width;
    if (same && std::memcmp(image.pixels() + at, last_.pixels() + at, static_cast<std::size_t>(count) * width * 4) == 0)
      continue;
    const std::string file = compressed(compressor_, image.pixels() + at, width, count, quality);
    const std::size_t start = scan_start(file);
    if (start == std::string::npos || file.size() < start + 2) throw std::runtime_error("the JPEG encoder failed");
    rows_[static_cast<std::size_t>(b)] = file.substr(start, file.size() - 2 - start);  // without EOI
    if (header_.empty() || !same) header_ = whole_picture_header(file.substr(0, start), width, height, block_rows);
  }
  last_ = image;
  quality_ = quality;
  return joined(header_, rows_);
}

std::string encode_jpeg(const Image& image, int quality) {
  const std::unique_ptr<void, decltype(&tjDestroy)> compressor(tjInitCompress(), &tjDestroy);
  if (!compressor) throw std::runtime_error("the JPEG encoder could not be made");
  return compressed(compressor.get(), image.pixels(), image.width(), image.height(), quality);
}

}  // namespace kavro
