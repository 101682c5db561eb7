#include "capture/png_encoding.hpp"

#include <libdeflate.h>
#include <libyuv/convert_from_argb.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kavro {

namespace {

// Rows a band holds: small enough that a focus that moved recompresses little, large enough that
// each band's fresh start costs little in size.
constexpr int kBandRows = 16;
// zlib's level 2: on screens as small as level 1 and faster (both skip the rest of a long match).
constexpr int kLevel = 2;

void put_u32(std::string& out, std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                         static_cast<char>(value)};
  out.append(bytes, 4);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type, 4);
  out += data;
  put_u32(out, static_cast<std::uint32_t>(
                   ::crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start))));
}

// A deflate stream made once and reset for each band.
class Deflater {
 public:
  Deflater() {
    if (::deflateInit2(&stream_, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("the PNG encoder could not be made");
  }
  ~Deflater() { ::deflateEnd(&stream_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // The bytes deflated from a fresh start, flushed to a byte boundary (not the final block).
  std::string band(const std::uint8_t* data, std::size_t length) {
    ::deflateReset(&stream_);
    out_.resize(::deflateBound(&stream_, static_cast<uLong>(length)) + 16);
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(length);
    stream_.next_out = out_.data();
    stream_.avail_out = static_cast<uInt>(out_.size());
    if (::deflate(&stream_, Z_SYNC_FLUSH) != Z_OK || stream_.avail_in != 0)
      throw std::runtime_error("the PNG encoder failed");
    return std::string(reinterpret_cast<const char*>(out_.data()), out_.size() - stream_.avail_out);
  }

 private:
  z_stream stream_{};
  std::vector<Bytef> out_;  // grows to the largest band's bound, once
};

// The rows first..last filtered "up": each byte less the one above it (above the first row: zeros),
// each row led by its filter's number.
void filter_up(const std::vector<std::uint8_t>& rgb, std::size_t row_bytes, int first, int last,
               std::vector<std::uint8_t>& filtered) {
  filtered.resize((row_bytes + 1) * static_cast<std::size_t>(last - first));
  std::uint8_t* to = filtered.data();
  for (int y = first; y < last; ++y, to += row_bytes + 1) {
    const std::uint8_t* row = rgb.data() + row_bytes * static_cast<std::size_t>(y);
    to[0] = 2;
    if (y == 0) {
      std::memcpy(to + 1, row, row_bytes);
    } else {
      const std::uint8_t* above = row - row_bytes;
      for (std::size_t i = 0; i < row_bytes; ++i) to[1 + i] = static_cast<std::uint8_t>(row[i] - above[i]);
    }
  }
}

}  // namespace

std::string PngStream::encode(const Image& image, const RowsChanged* changed_rows) {
  const int width = image.width(), height = image.height();
  const bool same_size = last_.width() == width && last_.height() == height && !bands_.empty();
  if (!same_size) {
    rgb_.assign(static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height), 0);
    bands_.assign(static_cast<std::size_t>((height + kBandRows - 1) / kBandRows), Band{});
  }
  const std::vector<bool> changed = take_rows(image, changed_rows, !same_size);
  last_ = image;
  compress_bands(changed, width, height);
  return file(width, height);
}

std::vector<bool> PngStream::take_rows(const Image& image, const RowsChanged* changed_rows, bool whole) {
  const int width = image.width(), height = image.height();
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
  std::vector<bool> changed(static_cast<std::size_t>(height), whole);
  const bool told = !whole && changed_rows && changed_rows->since == last_.pixels();
  const int look_from = told ? std::clamp(changed_rows->first, 0, height) : 0;
  const int look_to = told ? std::clamp(changed_rows->last, look_from, height) : height;
  for (int y = look_from; y < look_to; ++y) {
    const std::uint32_t* row = image.pixels() + static_cast<std::size_t>(y) * width;
    if (!whole && std::memcmp(row, last_.pixels() + static_cast<std::size_t>(y) * width, static_cast<std::size_t>(width) * 4) == 0)
      continue;
    changed[static_cast<std::size_t>(y)] = true;
    libyuv::ARGBToRAW(reinterpret_cast<const std::uint8_t*>(row), width * 4, rgb_.data() + row_bytes * static_cast<std::size_t>(y),
                      static_cast<int>(row_bytes), width, 1);
  }
  return changed;
}

// A band is compressed again when one of its rows changed, or the row above it (the filter of its
// first row reads that one).
void PngStream::compress_bands(const std::vector<bool>& changed, int width, int height) {
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
  Deflater deflater;
  std::vector<std::uint8_t> filtered;
  for (std::size_t b = 0; b < bands_.size(); ++b) {
    const int first = static_cast<int>(b) * kBandRows, last = std::min(height, first + kBandRows);
    bool again = first > 0 && changed[static_cast<std::size_t>(first - 1)];
    for (int y = first; y < last && !again; ++y) again = changed[static_cast<std::size_t>(y)];
    if (!again) continue;
    filter_up(rgb_, row_bytes, first, last, filtered);
    Band& band = bands_[b];
    band.deflated = deflater.band(filtered.data(), filtered.size());
    band.adler = libdeflate_adler32(1, filtered.data(), filtered.size());  // (zlib's own has no vector code)
    band.length = filtered.size();
  }
}

std::string PngStream::file(int width, int height) const {
  // One zlib stream: its header, the bands, an empty final block, the checksum of all of it.
  std::string idat = "\x78\x01";
  std::uint32_t adler = 1;
  for (const Band& band : bands_) {
    idat += band.deflated;
    adler = static_cast<std::uint32_t>(::adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length)));
  }
  idat.append("\x03\x00", 2);
  put_u32(idat, adler);
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(height));
  header.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, adaptive filters, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", idat);
  put_chunk(png, "IEND", {});
  return png;
}

std::string encode_png(const Image& image) { return PngStream().encode(image); }

}  // namespace kavro
