#pragma once
// Recording the simulator's window to a WebM file: one recording at a time per server. A loop
// on the server's thread captures the window at most `fps` times a second and hands a frame to
// the recording's own encoder thread only when the window drew something or the caption changed
// (a still screen costs no frame: once a second the file's length is brought up to the time; after
// two still seconds the window is looked at eight times a second until a tool call or a change);
// the encoder thread
// scales, draws the caption, encodes and writes. If the encoder falls behind, the newest frame
// replaces the one waiting: memory stays flat, and times stay true.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/image.hpp"

namespace kavro {

class WindowFrames;

// The most a recording may write; it ends properly when it gets there.
inline constexpr std::uint64_t kRecordingByteBound = 1ull << 30;

struct RecordingSettings {
  std::filesystem::path path;  // the new file, already made (for the texts)
  int max_width = 1280;
  int fps = 25;
  long long max_seconds = 600;
  bool captions = true;
  std::uint64_t max_bytes = kRecordingByteBound;
};

struct RecordingReport {
  std::filesystem::path path;
  long long ms = 0;          // its length
  std::uint64_t frames = 0;  // frames in the file (a still screen adds one a second)
  std::uint64_t bytes = 0;
  int width = 0, height = 0;
  int fps = 0;               // the most asked for
  std::string ended_by;      // why it ended, in a few words ("stop_recording", "max_seconds (600 s)", ...)
  bool finished = false;     // the index and length were written (false: it plays as far as it got)
  std::optional<Image> last_picture;  // the last frame as recorded
};

class Recorder {
 public:
  // The simulator's process now, or nothing: asked again when its window is gone.
  using FindSimulator = std::function<boost::asio::awaitable<std::optional<long long>>()>;
  Recorder(boost::asio::any_io_executor loop, WindowFrames& frames, FindSimulator find_simulator);
  // A recording still running is finished properly (the server's input closed).
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Records the window of process `pid` into `file` (a new file, which the recording closes).
  // Throws RecordingError when one runs already, CaptureError when the window cannot be captured.
  boost::asio::awaitable<void> start(long long pid, std::FILE* file, RecordingSettings settings);

  struct Running {
    std::filesystem::path path;
    long long ms;  // how long it has run
  };
  // The recording under way, if one is.
  std::optional<Running> running() const;

  // Ends the recording under way and reports it; or reports the last one, which had ended by
  // itself (once); nothing when there is neither.
  boost::asio::awaitable<std::optional<RecordingReport>> stop();

  // The files of the recordings this server finished, oldest first (the last twenty).
  const std::deque<std::filesystem::path>& finished() const { return finished_; }

  // A tool call while recording: shown for about two seconds over the bottom of the frames.
  void caption(std::string text, bool failed);

  // Finishes a running recording properly at once, from the thread of the loop (a signal ends the
  // process next).
  void end_now(const std::string& why);

 private:
  struct Session;
  boost::asio::any_io_executor loop_;
  WindowFrames& frames_;
  FindSimulator find_simulator_;
  std::shared_ptr<Session> session_;           // the recording under way
  bool starting_ = false;                      // a start waits for its first capture
  std::optional<RecordingReport> ended_;       // one that ended by itself, not yet reported
  std::deque<std::filesystem::path> finished_;
  void keep(const std::filesystem::path& path);
  boost::asio::awaitable<void> run(std::shared_ptr<Session> session, long long pid);
};

}  // namespace kavro
