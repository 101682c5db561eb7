#pragma once
// Recording the simulator's window to a WebM file: one recording at a time per server. A loop
// on the server's thread captures the window at most `fps` times a second and hands a frame to
// the recording's own encoder thread only when the window drew something or the caption changed
// (a still screen costs no frame: once a second the file's length is brought up to the time; after
// two still seconds the window is looked at eight times a second until a tool call or a change);
// the encoder thread scales, draws the caption, encodes and writes, and tells the loop when its
// file has its first frame and when it is finished. If the encoder falls behind, the newest frame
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
#include "platform/own_file.hpp"
#include "workers/background.hpp"
#include "workers/way_back.hpp"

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
  long long ms = 0;            // its length
  std::uint64_t frames = 0;    // frames in the file (a still screen adds one a second, the end one)
  std::uint64_t captured = 0;  // of those, the frames that showed what came as it came
  std::uint64_t bytes = 0;     // in the file
  int width = 0, height = 0;
  int fps = 0;               // the most asked for
  std::string ended_by;      // why it ended, in a few words ("stop_recording", "max_seconds (600 s)", ...)
  bool finished = false;     // the index and length were written (false: it plays as far as it got)
  std::optional<Image> last_picture;  // the last frame as recorded
};

// A recording this server finished: its file as it was closed.
struct FinishedRecording {
  std::filesystem::path path;
  FileIdentity identity;
};

class Recorder {
 public:
  // The simulator's process now, or nothing: asked again when its window is gone.
  using FindSimulator = std::function<boost::asio::awaitable<std::optional<long long>>()>;
  // `start`: where the recording's loop runs (the server's background, which ends it with the
  // server; without it, on the loop unowned).
  Recorder(boost::asio::any_io_executor loop, WindowFrames& frames, FindSimulator find_simulator,
           StartBackground start);
  Recorder(boost::asio::any_io_executor loop, WindowFrames& frames, FindSimulator find_simulator);
  // A recording still running is finished properly (the server's input closed).
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Records the window of process `pid` into `file` (a new file, which the recording closes) once
  // its first frame is in the file. Throws RecordingError when one runs already or the file does
  // not take its first frame (the caller removes it), CaptureError when the window cannot be
  // captured.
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
  // The report of a recording that ended by itself and was not reported yet (once): what a new
  // start says, so that it is not lost.
  std::optional<RecordingReport> take_ended();

  // The recordings this server finished, oldest first (the last twenty).
  const std::deque<FinishedRecording>& finished() const { return finished_; }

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
  StartBackground start_;
  WayBack way_back_;                           // the encoder threads' news
  std::shared_ptr<Session> session_;           // the recording under way
  bool starting_ = false;                      // a start waits for its first capture
  std::optional<RecordingReport> ended_;       // one that ended by itself, not yet reported
  std::deque<FinishedRecording> finished_;
  void keep(const Session& session);
  boost::asio::awaitable<void> run(std::shared_ptr<Session> session);
  // One look at the window: a frame for the encoder if anything changed; why the recording
  // ends, once it does.
  boost::asio::awaitable<std::optional<std::string>> step(Session& session);
  boost::asio::awaitable<void> end(std::shared_ptr<Session> session, std::string why);
};

}  // namespace kavro
