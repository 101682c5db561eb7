#pragma once
// JPEG for a stream of pictures of one size and quality (libjpeg-turbo): each row of blocks (16
// pixel rows, 8 at the highest qualities) is encoded on its own and the rows joined with restart
// markers, so that a row that did not change since the picture before is not encoded again. The
// picture decodes to the same pixels as one encoded whole.
#include <string>
#include <vector>

#include "capture/image.hpp"

namespace kavro {

class JpegStream {
 public:
  JpegStream();
  ~JpegStream();
  JpegStream(const JpegStream&) = delete;
  JpegStream& operator=(const JpegStream&) = delete;

  // With `changed`, rows outside it are taken to be those of the picture before, if this is the
  // one it names.
  std::string encode(const Image& image, int quality, const RowsChanged* changed = nullptr);

 private:
  void* compressor_;
  Image last_;  // the picture before (its rows are compared)
  int quality_ = 0;
  std::string header_;             // up to and with the scan's header, for the whole picture
  std::vector<std::string> rows_;  // each row of blocks' coded data
};

}  // namespace kavro
