#pragma once
// The thread a recording encodes on: frames in (the newest replaces one still waiting), a WebM file
// out. It scales each new capture to the recording's size (only the rows that changed, when the
// capture says which), draws the caption, encodes and writes; a frame that repeats the last
// picture costs its encoding only. What it counts is what reached the file: the frames and bytes
// the system took, as of the last time they were handed to it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "capture/image.hpp"
#include "capture/window_frames.hpp"
#include "platform/own_file.hpp"

namespace kavro {

struct FrameJob {
  FramePtr frame;  // a capture, or null: the picture before, shown again
  long long ms = 0;
  std::optional<std::string> caption;
  bool caption_failed = false;
  // Nothing to show that is not shown already: the file's length is brought up to `ms` alone.
  bool length_only = false;
};

// What is in the file.
struct Written {
  std::uint64_t frames = 0;    // every frame, the closing one (the last picture at the end's time) too
  std::uint64_t captured = 0;  // the frames that showed a capture or a caption as it came
  std::uint64_t bytes = 0;
};

class RecordingThread {
 public:
  // Pictures `width` x `height` into `file` (closed by this object), ending with a failure once
  // the file would grow past `max_bytes`. `news` is called on the thread whenever the file has
  // its first frame (or could not take it), fails, or is finished: the owner looks again.
  RecordingThread(std::FILE* file, int width, int height, std::uint64_t max_bytes, std::function<void()> news);
  // Finishes the file if finish() was not asked for, and joins.
  ~RecordingThread();
  RecordingThread(const RecordingThread&) = delete;
  RecordingThread& operator=(const RecordingThread&) = delete;

  void submit(FrameJob job);
  // The last picture lasts until `ms`, with the caption that shows then; then the file is
  // finished, and done() says so.
  void finish(long long ms, std::optional<std::string> caption = std::nullopt, bool caption_failed = false);
  bool done() const;
  // Waits at most `bound` for done() (for an owner that cannot wait on its loop).
  void wait_done(std::chrono::milliseconds bound);

  // Why the recording cannot go on (the disk is full, the size bound), once it cannot.
  std::optional<std::string> failure() const;
  Written written() const;
  // Once done: whether the index and length were written, the last picture recorded and the file
  // as it was closed.
  bool finished_properly() const;
  std::optional<Image> last_picture() const;
  std::optional<FileIdentity> identity() const;

  struct Output;  // the encoder, the file and what is kept between frames (the thread's alone)

 private:
  void work(Output& output, std::uint64_t max_bytes);
  const int width_, height_;
  const std::function<void()> news_;
  mutable std::mutex mutex_;
  std::condition_variable wake_, ended_;
  std::optional<FrameJob> waiting_;
  std::optional<FrameJob> closing_;  // the end: its time and caption
  long long last_ms_ = 0;
  bool done_ = false, finished_properly_ = false;
  std::optional<std::string> failure_;
  Written written_;
  std::optional<Image> last_picture_;
  std::optional<FileIdentity> identity_;
  std::thread thread_;
};

}  // namespace kavro
