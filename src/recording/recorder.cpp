#include "recording/recorder.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <deque>

#include "capture/window_capture.hpp"
#include "capture/window_frames.hpp"
#include "logging/logger.hpp"
#include "recording/recording_error.hpp"
#include "recording/recording_thread.hpp"

namespace kavro {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// How long a tool call's caption shows.
constexpr long long kCaptionMs = 2'000;
// How often a window that is gone is looked for again.
constexpr auto kLookAgain = std::chrono::seconds(1);
// How long the end of a file may take before the server goes on without it.
constexpr auto kFinishBound = std::chrono::seconds(5);
// A still screen costs no frame: the file's length is brought up to the time this often.
constexpr long long kRepeatMs = 1'000;
// A screen still for this long is looked at only every kStillLook (a change the window makes by
// itself is seen that much later at most); a tool call brings back the full rate at once, since
// that is what changes the screen.
constexpr long long kStillAfterMs = 2'000;
constexpr auto kStillLook = std::chrono::milliseconds(125);

const char* const kSimulatorGone = "The simulator is not running: its last picture stays until it is back";

Logger& log() { return get_logger("Recorder"); }

// Waits, without holding up the loop, until `ready()` holds or `deadline` has passed.
template <class Ready>
asio::awaitable<void> wait_on_loop(asio::any_io_executor loop, Ready ready, Clock::time_point deadline) {
  asio::steady_timer pause(loop);
  while (!ready() && Clock::now() < deadline) {
    pause.expires_after(std::chrono::milliseconds(5));
    co_await pause.async_wait(asio::use_awaitable);
  }
}

}  // namespace

struct Recorder::Session {
  RecordingSettings settings;
  Clock::time_point began;
  std::unique_ptr<RecordingThread> thread;
  asio::steady_timer timer;
  struct Caption {
    std::string text;
    bool failed;
    long long until_ms;
  };
  std::deque<Caption> captions;
  bool stop_asked = false;
  std::optional<long long> ends_at;  // the file's end, once asked for
  long long last_call_ms = 0;  // the last tool call's time
  bool over = false;  // the file is finished (or given up on): the report below is final
  std::optional<RecordingReport> report;

  Session(asio::any_io_executor loop, RecordingSettings s) : settings(std::move(s)), began(Clock::now()), timer(loop) {}

  long long elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
  }

  // Ends the file at the present time, waits for it (bounded) and makes the report.
  void end(const std::string& why) {
    if (over) return;
    over = true;
    const long long ms = ends_at.value_or(elapsed_ms());
    thread->finish(ms);
    thread->wait_done(kFinishBound);
    RecordingReport r;
    r.path = settings.path;
    r.ms = ms;
    r.frames = thread->frames();
    r.bytes = thread->bytes();
    r.fps = settings.fps;
    r.ended_by = why;
    r.finished = thread->done() && thread->finished_properly();
    r.last_picture = thread->last_picture();
    if (r.last_picture) {
      r.width = r.last_picture->width();
      r.height = r.last_picture->height();
    }
    report = std::move(r);
    log().info("Recording ended (" + why + "): " + settings.path.string(),
               {{"seconds", static_cast<double>(ms) / 1000.0}, {"frames", report->frames}, {"bytes", report->bytes},
                {"finished", report->finished}});
    timer.cancel();
  }
};

Recorder::Recorder(asio::any_io_executor loop, WindowFrames& frames, FindSimulator find_simulator)
    : loop_(std::move(loop)), frames_(frames), find_simulator_(std::move(find_simulator)) {}

Recorder::~Recorder() { end_now("the server ended"); }

asio::awaitable<void> Recorder::start(long long pid, std::FILE* file, RecordingSettings settings) {
  // (A second start that comes while the first waits for its capture is refused too.)
  if (starting_ || (session_ && !session_->over)) {
    std::fclose(file);
    throw RecordingError("A recording is running already");
  }
  starting_ = true;
  FramePtr first;
  try {
    first = co_await frames_.capture(pid);
  } catch (...) {
    starting_ = false;
    std::fclose(file);
    throw;
  }
  starting_ = false;
  const Image& image = first->image;
  const int width = std::min(image.width(), settings.max_width);
  const int height = scaled_height(image.width(), image.height(), width);
  auto session = std::make_shared<Session>(loop_, std::move(settings));
  session->thread = std::make_unique<RecordingThread>(file, width, height, session->settings.max_bytes);  // owns the file
  session->thread->submit({first, 0, std::nullopt, false});
  session_ = session;
  ended_.reset();
  log().info("Recording started: " + session->settings.path.string(),
             {{"width", width}, {"height", height}, {"fps", session->settings.fps}});
  asio::co_spawn(loop_, run(session, pid), asio::detached);
}

asio::awaitable<void> Recorder::run(std::shared_ptr<Session> s, long long pid) {
  const auto full_rate = std::chrono::milliseconds(1000 / s->settings.fps);
  const long long limit_ms = s->settings.max_seconds * 1000;
  auto next = s->began;
  std::optional<long long> window = pid;  // nothing: gone, looked for again each second
  auto looked = Clock::now();
  std::uint64_t shown_fingerprint = 0;
  std::optional<std::pair<std::string, bool>> shown_caption;
  long long submitted_ms = 0, changed_ms = 0;
  std::string why;
  while (!s->over) {
    const long long now_ms = s->elapsed_ms();
    const bool still = now_ms - std::max(changed_ms, s->last_call_ms) >= kStillAfterMs;
    next += still ? std::chrono::milliseconds(kStillLook) : full_rate;
    if (next < Clock::now()) next = Clock::now();
    s->timer.expires_at(next);
    boost::system::error_code ignored;
    co_await s->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (s->over) co_return;
    if (ignored) next = Clock::now();  // woken by a tool call: look now
    if (s->stop_asked) {
      why = "stop_recording";
      break;
    }
    const long long ms = s->elapsed_ms();
    if (ms >= limit_ms) {
      why = "max_seconds (" + std::to_string(s->settings.max_seconds) + " s)";
      break;
    }
    if (auto failure = s->thread->failure()) {
      why = *failure;
      break;
    }
    if (!window && Clock::now() - looked >= kLookAgain) {
      looked = Clock::now();
      try {
        window = co_await find_simulator_();
      } catch (...) {
      }
      if (s->over) co_return;
    }
    FramePtr frame;
    if (window) {
      try {
        frame = co_await frames_.capture(*window, full_rate / 2);
      } catch (...) {
        window.reset();  // the window is gone: a restart brings a new one
        looked = Clock::now();
      }
      if (s->over) co_return;
    }
    while (!s->captions.empty() && s->captions.front().until_ms <= ms) s->captions.pop_front();
    std::optional<std::pair<std::string, bool>> caption;
    if (!window) caption.emplace(kSimulatorGone, false);
    else if (s->settings.captions && !s->captions.empty()) caption.emplace(s->captions.back().text, s->captions.back().failed);
    const bool changed = frame && frame->fingerprint != shown_fingerprint;
    if (!changed && caption == shown_caption) {
      // Nothing new to show: the length in the file's header keeps up with the time.
      if (ms - submitted_ms >= kRepeatMs) {
        s->thread->submit({nullptr, ms, std::nullopt, false, true});
        submitted_ms = ms;
      }
    } else {
      s->thread->submit({changed ? frame : nullptr, ms, caption ? std::optional(caption->first) : std::nullopt,
                         caption && caption->second});
      if (changed) {
        shown_fingerprint = frame->fingerprint;
        changed_ms = ms;
      }
      shown_caption = std::move(caption);
      submitted_ms = ms;
    }
  }
  // The file's end is written on the recording's thread; the loop waits for it without blocking.
  s->ends_at = s->elapsed_ms();
  s->thread->finish(*s->ends_at);
  co_await wait_on_loop(loop_, [&] { return s->thread->done(); }, Clock::now() + kFinishBound);
  if (s->over) co_return;  // ended meanwhile (the server's end)
  s->end(why);
  keep(s->settings.path);
  // Ended by itself: its report waits for stop_recording.
  if (!s->stop_asked && session_ == s) {
    ended_ = s->report;
    session_.reset();
  }
}

std::optional<Recorder::Running> Recorder::running() const {
  if (!session_ || session_->over) return std::nullopt;
  return Running{session_->settings.path, session_->elapsed_ms()};
}

asio::awaitable<std::optional<RecordingReport>> Recorder::stop() {
  if (!session_) {
    std::optional<RecordingReport> last = std::move(ended_);
    ended_.reset();
    co_return last;
  }
  std::shared_ptr<Session> s = session_;
  s->stop_asked = true;
  s->timer.cancel();
  // The loop ends the file at its next step (at once: its wait was cancelled, or a capture ends).
  co_await wait_on_loop(loop_, [&] { return s->over; }, Clock::now() + kFinishBound + std::chrono::seconds(3));
  if (!s->over) {
    s->end("stop_recording");
    keep(s->settings.path);
  }
  if (session_ == s) session_.reset();
  co_return s->report;
}

void Recorder::caption(std::string text, bool failed) {
  if (!session_ || session_->over) return;
  const long long now = session_->elapsed_ms();
  const bool was_still = now - session_->last_call_ms >= kStillAfterMs;
  session_->last_call_ms = now;
  if (was_still) session_->timer.cancel();  // back to the full rate at once
  if (!session_->settings.captions) return;
  session_->captions.push_back({std::move(text), failed, now + kCaptionMs});
  if (session_->captions.size() > 8) session_->captions.pop_front();
}

void Recorder::end_now(const std::string& why) {
  if (!session_ || session_->over) return;
  session_->end(why);
  keep(session_->settings.path);
  session_.reset();
}

void Recorder::keep(const std::filesystem::path& path) {
  if (!finished_.empty() && finished_.back() == path) return;
  finished_.push_back(path);
  if (finished_.size() > 20) finished_.pop_front();
}

}  // namespace kavro
