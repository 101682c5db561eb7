#pragma once
// The thread a recording encodes on: frames in (the newest replaces one still waiting), a WebM file
// out. It scales each new capture to the recording's size (only the rows that changed, when the
// capture says which), draws the caption, encodes and writes; a frame that repeats the last
// picture costs its encoding only.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "capture/image.hpp"
#include "capture/window_frames.hpp"

namespace kavro {

struct FrameJob {
  FramePtr frame;  // a capture, or null: the picture before, shown again
  long long ms = 0;
  std::optional<std::string> caption;
  bool caption_failed = false;
  // Nothing to show that is not shown already: the file's length is brought up to `ms` alone.
  bool length_only = false;
};

class RecordingThread {
 public:
  // Pictures `width` x `height` into `file` (closed by this object), ending with a failure once
  // the file would grow past `max_bytes`.
  RecordingThread(std::FILE* file, int width, int height, std::uint64_t max_bytes);
  // Finishes the file if finish() was not asked for, and joins.
  ~RecordingThread();
  RecordingThread(const RecordingThread&) = delete;
  RecordingThread& operator=(const RecordingThread&) = delete;

  void submit(FrameJob job);
  // The last picture lasts until `ms`, then the file is finished; done() says when.
  void finish(long long ms);
  bool done() const;
  // Waits at most `bound` for done().
  void wait_done(std::chrono::milliseconds bound);

  // Why the recording cannot go on (the disk is full, the size bound), once it cannot.
  std::optional<std::string> failure() const;
  std::uint64_t frames() const;
  std::uint64_t bytes() const;
  // Once done: whether the index and length were written, and the last picture recorded.
  bool finished_properly() const;
  std::optional<Image> last_picture() const;

  struct Output;  // the encoder, the file and what is kept between frames (the thread's alone)

 private:
  void work(Output& output, std::uint64_t max_bytes);
  const int width_, height_;
  mutable std::mutex mutex_;
  std::condition_variable wake_, ended_;
  std::optional<FrameJob> waiting_;
  std::optional<long long> finish_at_;
  long long last_ms_ = 0;
  bool done_ = false, finished_properly_ = false;
  std::optional<std::string> failure_;
  std::uint64_t frames_ = 0, bytes_ = 0;
  std::optional<Image> last_picture_;
  std::thread thread_;
};

}  // namespace kavro
