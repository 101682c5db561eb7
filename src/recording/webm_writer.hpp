#pragma once
// A WebM file written as the frames come, so that it plays whatever happens to the process: the
// frames go out at once in clusters of at most a second, the length in the header is kept up to
// date, and everything is handed to the system each second; a proper end adds the index (cues),
// the final length and the sizes.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/own_file.hpp"
#include "recording/vp8_encoder.hpp"

namespace kavro {

class WebmWriter {
 public:
  // Writes to the open file (a new one, which this object closes), video of this size.
  WebmWriter(std::FILE* file, int width, int height);
  ~WebmWriter();
  WebmWriter(const WebmWriter&) = delete;
  WebmWriter& operator=(const WebmWriter&) = delete;

  // The frame shown from `ms` on; false when it could not be written (the disk is full).
  bool add(const EncodedFrame& frame, long long ms);
  // The length so far into the header and the bytes to the system: what a killed process leaves
  // plays to here. False when that failed.
  bool keep_playable(long long ms);
  // The last frame lasts until `ms`; the index, the length and the sizes are written and the file
  // closed. False when that failed (the file still plays as far as keep_playable got).
  bool finish(long long ms);
  // The bytes written so far.
  std::uint64_t size() const;
  // Once finished: the file as it was closed (nothing for a stream on no file).
  const std::optional<FileIdentity>& identity() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kavro
