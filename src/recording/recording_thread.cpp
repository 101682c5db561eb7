#include "recording/recording_thread.hpp"

#include <algorithm>
#include <cstring>

#include "platform/thread_priority.hpp"
#include "recording/captions.hpp"
#include "recording/recording_error.hpp"
#include "recording/vp8_encoder.hpp"
#include "recording/webm_writer.hpp"

namespace kavro {

namespace {

// A key frame (one a player can start from) at least this often.
constexpr long long kKeyFrameMs = 10'000;
// The file's length in its header and its bytes on disk are brought up to date this often.
constexpr long long kPlayableMs = 1'000;

// The picture on a canvas of the recording's size: a window that changed its size since the
// recording began is cut or padded with black, never stretched.
Image on_canvas(const Image& picture, int width, int height) {
  if (picture.width() == width && picture.height() == height) return picture;
  std::uint32_t* out = nullptr;
  Image canvas = Image::to_fill(width, height, out);
  std::fill(out, out + canvas.pixel_count(), 0u);
  const int columns = std::min(width, picture.width()), rows = std::min(height, picture.height());
  for (int y = 0; y < rows; ++y)
    std::memcpy(out + static_cast<std::size_t>(y) * width, picture.pixels() + static_cast<std::size_t>(y) * picture.width(),
                static_cast<std::size_t>(columns) * sizeof(std::uint32_t));
  return canvas;
}

}  // namespace

struct RecordingThread::Output {
  WebmWriter writer;
  Vp8Encoder encoder;
  std::unique_ptr<CaptionPainter> painter;  // made with the first caption
  FramePtr frame;                           // the capture the picture was made from
  std::optional<ScaledSteps> steps;
  std::optional<Image> picture;             // at the recording's size, without caption
  long long last_key_ms = -kKeyFrameMs;
  long long last_playable_ms = 0;
  long long last_ms = -1;                   // the time of the last frame encoded
  Written added;                            // handed to the writer
  Written on_disk;                          // taken by the system, as of the last time it was asked to

  Output(std::FILE* file, int width, int height) : writer(file, width, height), encoder(width, height) {}

  // The length into the header and everything to the system; what was added is then in the file.
  bool keep_playable(long long ms) {
    if (!writer.keep_playable(ms)) return false;
    last_playable_ms = ms;
    on_disk = added;
    on_disk.bytes = writer.size();
    return true;
  }
};

namespace {

// What one frame came to.
struct Step {
  std::optional<std::string> failure;
  std::optional<Image> shown;
};

const char* const kWriteFailed = "the file could not be written (is the disk full?)";

// "1 GB", "200 MB", "48 KB"
std::string bound_text(std::uint64_t bytes) {
  if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0) return std::to_string(bytes >> 30) + " GB";
  if (bytes >= (1ull << 20)) return std::to_string(bytes >> 20) + " MB";
  return std::to_string(bytes >> 10) + " KB";
}

// The picture at the recording's size once the job's capture is in it.
void take_capture(RecordingThread::Output& o, const FramePtr& frame, int width, int height) {
  if (!frame || frame == o.frame) return;
  const Image& captured = frame->image;
  const bool rows_known = o.frame && o.steps && frame->since != 0 && frame->since == o.frame->fingerprint &&
                          captured.width() == o.frame->image.width() && captured.height() == o.frame->image.height();
  o.steps = rows_known ? rescale_rows(captured, *o.steps, frame->first_row, frame->last_row)
                       : scale_to_width(captured, width);
  o.picture = on_canvas(o.steps->result, width, height);
  o.frame = frame;
}

// `closing`: the last picture once more at the end's time (no frame of its own).
Step encode(RecordingThread::Output& o, const FrameJob& job, int width, int height, std::uint64_t max_bytes,
            bool closing = false) {
  Step step;
  try {
    if (job.length_only) {
      if (!o.keep_playable(job.ms)) throw RecordingError(kWriteFailed);
      return step;
    }
    take_capture(o, job.frame, width, height);
    if (!o.picture) return step;
    Image shown = *o.picture;
    if (job.caption) {
      if (!o.painter) o.painter = std::make_unique<CaptionPainter>();
      shown = o.painter->with_caption(shown, *job.caption, job.caption_failed);
    }
    const bool key = job.ms - o.last_key_ms >= kKeyFrameMs;
    o.last_ms = job.ms;
    for (const EncodedFrame& packet : o.encoder.encode(shown, job.ms, key)) {
      if (!o.writer.add(packet, job.ms)) throw RecordingError(kWriteFailed);
      if (packet.key) o.last_key_ms = job.ms;
      ++o.added.frames;
      if (!closing) ++o.added.captured;
    }
    // The first frame goes to the system at once: a file that cannot take it is known at the start.
    if (!closing && (o.on_disk.frames == 0 || job.ms - o.last_playable_ms >= kPlayableMs) && !o.keep_playable(job.ms))
      throw RecordingError(kWriteFailed);
    if (o.writer.size() >= max_bytes) step.failure = "the size bound (" + bound_text(max_bytes) + ")";
    step.shown = std::move(shown);
  } catch (const std::exception& e) {
    step.failure = e.what();
  }
  return step;
}

}  // namespace

RecordingThread::RecordingThread(std::FILE* file, int width, int height, std::uint64_t max_bytes,
                                 std::function<void()> news)
    : width_(width), height_(height), news_(std::move(news)) {
  auto output = std::make_shared<Output>(file, width, height);  // throws RecordingError
  thread_ = std::thread([this, output, max_bytes] {
    run_this_thread_in_the_background();
    work(*output, max_bytes);
  });
}

RecordingThread::~RecordingThread() {
  {
    std::lock_guard lock(mutex_);
    if (!closing_) closing_ = FrameJob{nullptr, last_ms_, std::nullopt, false};
  }
  wake_.notify_one();
  thread_.join();
}

void RecordingThread::work(Output& o, std::uint64_t max_bytes) {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return waiting_ || closing_; });
    if (!waiting_) break;  // finishing, nothing left to encode
    const FrameJob job = std::move(*waiting_);
    waiting_.reset();
    if (failure_) continue;  // what cannot be written is dropped; the end still comes
    lock.unlock();
    Step step = encode(o, job, width_, height_, max_bytes);
    lock.lock();
    const bool news = (written_.frames == 0 && o.on_disk.frames > 0) || (step.failure && !failure_);
    written_ = o.on_disk;
    if (step.shown) last_picture_ = std::move(step.shown);
    if (step.failure && !failure_) failure_ = std::move(step.failure);
    if (news && news_) {
      lock.unlock();
      news_();
      lock.lock();
    }
  }
  // The end: the last picture once more at the end's time, with the caption that shows then, so
  // that every player shows the whole length; then the index, the length and the sizes.
  FrameJob closing = std::move(*closing_);
  lock.unlock();
  Step last;
  if (o.picture && closing.ms > o.last_ms) last = encode(o, closing, width_, height_, ~0ull, true);
  const bool proper = o.writer.finish(closing.ms);
  if (proper) {
    o.on_disk = o.added;
    o.on_disk.bytes = o.writer.identity() ? o.writer.identity()->size : o.writer.size();
  }
  lock.lock();
  written_ = o.on_disk;
  if (last.shown) last_picture_ = std::move(last.shown);
  finished_properly_ = proper;
  identity_ = o.writer.identity();
  done_ = true;
  ended_.notify_all();
  lock.unlock();
  if (news_) news_();
}

void RecordingThread::submit(FrameJob job) {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    last_ms_ = job.ms;
    // One still waiting is replaced (the encoder fell behind), but never a picture by a length,
    // and a job that shows the picture before (a caption alone) shows the waiting one's.
    if (waiting_ && !waiting_->length_only) {
      if (job.length_only) return;
      if (!job.frame) job.frame = std::move(waiting_->frame);
    }
    waiting_ = std::move(job);
  }
  wake_.notify_one();
}

void RecordingThread::finish(long long ms, std::optional<std::string> caption, bool caption_failed) {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    closing_ = FrameJob{nullptr, std::max(ms, last_ms_), std::move(caption), caption_failed};
  }
  wake_.notify_one();
}

bool RecordingThread::done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

void RecordingThread::wait_done(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  ended_.wait_for(lock, bound, [this] { return done_; });
}

std::optional<std::string> RecordingThread::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

Written RecordingThread::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

bool RecordingThread::finished_properly() const {
  std::lock_guard lock(mutex_);
  return finished_properly_;
}

std::optional<Image> RecordingThread::last_picture() const {
  std::lock_guard lock(mutex_);
  return last_picture_;
}

std::optional<FileIdentity> RecordingThread::identity() const {
  std::lock_guard lock(mutex_);
  return identity_;
}

}  // namespace kavro
