#pragma once
// A WebM file as a player sees it: parsed with libwebm's reader and every frame decoded with
// libvpx, as far as the file goes (a cut file is read up to where it was cut).
#include <string>
#include <vector>

#include "support/image_decoding.hpp"

namespace kavro::test {

struct VideoFrame {
  long long ms = 0;
  bool key = false;
  Decoded picture;
};

struct WebmContents {
  bool parsed = false;       // a WebM header and a segment with one VP8 track
  int width = 0, height = 0;
  double duration_ms = 0;    // the length the header states (0: none)
  bool has_cues = false;     // the index a proper end writes
  std::vector<VideoFrame> frames;
  std::string problem;       // why reading stopped early, if it did
};

WebmContents read_webm(const std::string& path);

// The peak signal-to-noise ratio of two pictures of the same size in dB, over rows [from, rows).
double psnr(const Decoded& a, const Decoded& b, int rows, int from = 0);

}  // namespace kavro::test
