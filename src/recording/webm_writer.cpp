/*
 * Muxes encoded VP8 frames into a WebM file through libwebm and keeps the unfinished file
 * playable. The constructor sets up one video track; add appends frames and marks the recording as
 * started, keep_playable rewrites the length in the header and flushes, and finish writes the
 * ending and closes the file. After finish these three calls return false, because the stream they
 * would use is gone.
 */
#include "recording/webm_writer.hpp"

#include <mkvmuxer/mkvmuxer.h>
#include <mkvmuxer/mkvwriter.h>

#include "recording/recording_error.hpp"
#include "version.hpp"

namespace kavro {

namespace {

// add takes milliseconds while the muxer takes nanoseconds: 1500 ms goes in as 1,500,000,000. As
// the timecode scale it also makes one tick a millisecond, so durations are passed as plain ms.
constexpr std::uint64_t kNanosPerMs = 1'000'000;
// A cluster holds at most a second: a process that dies loses no more than the one being written.
constexpr std::uint64_t kClusterNanos = 1'000'000'000;

}  // namespace

struct WebmWriter::State {
  std::FILE* file;
  mkvmuxer::MkvWriter writer;
  mkvmuxer::Segment segment;
  std::uint64_t track = 0;
  bool started = false;  // the header is written with the first frame
  bool closed = false;
  std::optional<FileIdentity> identity;  // as it was closed

  explicit State(std::FILE* f) : file(f), writer(f) {}
  ~State() {
    // Without finish the file is closed here; after it the stream is already gone, and a second
    // fclose would be undefined.
    if (!closed) std::fclose(file);
  }
};

WebmWriter::WebmWriter(std::FILE* file, int width, int height) : state_(std::make_unique<State>(file)) {
  mkvmuxer::Segment& segment = state_->segment;
  if (!segment.Init(&state_->writer)) throw RecordingError("The video file could not be started.");
  segment.set_mode(mkvmuxer::Segment::kFile);
  segment.set_max_cluster_duration(kClusterNanos);
  segment.OutputCues(true);
  segment.GetSegmentInfo()->set_timecode_scale(kNanosPerMs);
  segment.GetSegmentInfo()->set_writing_app(("kavro-simulator-mcp " + std::string(kVersion)).c_str());
  state_->track = segment.AddVideoTrack(width, height, 0);
  if (state_->track == 0) throw RecordingError("The video file could not be started.");
  auto* video = static_cast<mkvmuxer::VideoTrack*>(segment.GetTrackByNumber(state_->track));
  video->set_codec_id(mkvmuxer::Tracks::kVp8CodecId);
  segment.CuesTrack(state_->track);
}

WebmWriter::~WebmWriter() = default;

bool WebmWriter::add(const EncodedFrame& frame, long long ms) {
  if (state_->closed) return false;
  const bool written =
      state_->segment.AddFrame(reinterpret_cast<const std::uint8_t*>(frame.bytes.data()), frame.bytes.size(),
                               state_->track, static_cast<std::uint64_t>(ms) * kNanosPerMs, frame.key);
  state_->started = state_->started || written;
  return written && !std::ferror(state_->file);
}

bool WebmWriter::keep_playable(long long ms) {
  if (state_->closed) return false;
  // Before the first frame there is no header to go back to, so only the flush is done.
  if (state_->started) {
    mkvmuxer::SegmentInfo* info = state_->segment.GetSegmentInfo();
    info->set_duration(static_cast<double>(ms));
    if (!info->Finalize(&state_->writer)) return false;
  }
  return std::fflush(state_->file) == 0 && !std::ferror(state_->file);
}

bool WebmWriter::finish(long long ms) {
  if (state_->closed) return false;
  state_->segment.set_duration(static_cast<double>(ms));
  const bool finalized = !state_->started || state_->segment.Finalize();
  state_->closed = true;
  const bool flushed = std::fflush(state_->file) == 0 && !std::ferror(state_->file);
  // Needs the open stream, so it comes after the flush and before fclose.
  state_->identity = identity_of(state_->file);
  // fclose stands first so that it runs even when finalizing or flushing failed.
  return std::fclose(state_->file) == 0 && finalized && flushed;
}

const std::optional<FileIdentity>& WebmWriter::identity() const { return state_->identity; }

std::uint64_t WebmWriter::size() const {
  const std::int64_t position = state_->closed ? -1 : state_->writer.Position();
  return position > 0 ? static_cast<std::uint64_t>(position) : 0;
}

}  // namespace kavro
