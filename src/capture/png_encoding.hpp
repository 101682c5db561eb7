#pragma once
// PNG for a stream of pictures of one size (a window's, at one width): each picture in bands of
// rows, each band compressed on its own (zlib, ended at a byte boundary), so that a band that did
// not change since the picture before is not compressed again. zlib's fastest levels skip over
// the long runs of a screen's filtered rows: on the stub's screen they took a sixth of
// libdeflate's time, bands and all.
#include <cstdint>
#include <string>
#include <vector>

#include "capture/image.hpp"

namespace kavro {

class PngStream {
 public:
  // The picture as a PNG file (8-bit RGB, the "up" filter on every row). With `changed`, rows
  // outside it are taken to be those of the picture before, if this is the one it names.
  std::string encode(const Image& image, const RowsChanged* changed = nullptr);

 private:
  // Which rows differ from the picture before (all when `whole`); those are made R, G, B again.
  std::vector<bool> take_rows(const Image& image, const RowsChanged* changed, bool whole);
  // The bands with a changed row compressed again.
  void compress_bands(const std::vector<bool>& changed, int width, int height);
  // The file: its header, the bands as one zlib stream, its end.
  std::string file(int width, int height) const;

  struct Band {
    std::string deflated;  // raw deflate blocks, the last flushed to a byte boundary
    std::uint32_t adler = 1;
    std::size_t length = 0;  // of the filtered rows
  };
  Image last_;                    // the picture before (its rows are compared)
  std::vector<std::uint8_t> rgb_;  // its rows as R, G, B
  std::vector<Band> bands_;
};

}  // namespace kavro
