#pragma once
// VP8 in real time, tuned for a user interface: most of a frame is what it was, and the encoder
// should spend its time and bytes on what moved.
#include <memory>
#include <string>
#include <vector>

#include "capture/image.hpp"

namespace kavro {

struct EncodedFrame {
  std::string bytes;
  bool key = false;
};

class Vp8Encoder {
 public:
  // Pictures of this size. Throws RecordingError when libvpx refuses.
  Vp8Encoder(int width, int height);
  ~Vp8Encoder();
  Vp8Encoder(const Vp8Encoder&) = delete;
  Vp8Encoder& operator=(const Vp8Encoder&) = delete;

  // The picture (of the size above) shown from `ms` milliseconds on; `key` asks for a frame that
  // needs none before it. What comes out is in the order it is to be written.
  std::vector<EncodedFrame> encode(const Image& picture, long long ms, bool key);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kavro
