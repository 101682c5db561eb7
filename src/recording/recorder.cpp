#include "recording/recorder.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <deque>

#include "capture/window_capture.hpp"
#include "capture/window_frames.hpp"
#include "logging/logger.hpp"
#include "recording/recording_error.hpp"
#include "recording/recording_thread.hpp"
#include "workers/loop_event.hpp"

namespace kavro {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// How long a tool call's caption shows.
constexpr long long kCaptionMs = 2'000;
// How often a window that is gone is looked for again.
constexpr auto kLookAgain = std::chrono::seconds(1);
// How long the first frame or the end of a file may take before the server goes on without it.
constexpr auto kFileBound = std::chrono::seconds(5);
// A still screen costs no frame: the file's length is brought up to the time this often.
constexpr long long kRepeatMs = 1'000;
// A screen still for this long is looked at only every kStillLook (a change the window makes by
// itself is seen that much later at most); a tool call brings back the full rate at once, since
// that is what changes the screen.
constexpr long long kStillAfterMs = 2'000;
constexpr auto kStillLook = std::chrono::milliseconds(125);

const char* const kSimulatorGone = "The simulator is not running: its last picture stays until it is back";
const char* const kFirstFrameLate = "the file did not take its first frame in time";

Logger& log() { return get_logger("Recorder"); }

asio::awaitable<bool> cancelled() {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

struct Caption {
  std::string text;
  bool failed = false;
  friend bool operator==(const Caption&, const Caption&) = default;
};

}  // namespace

struct Recorder::Session {
  RecordingSettings settings;
  Clock::time_point began;
  std::unique_ptr<RecordingThread> thread;
  asio::steady_timer timer;
  LoopEvent first_frame;  // in the file, or it could not be written
  LoopEvent file_done;    // the file is finished
  LoopEvent ended;        // the report below is final
  struct TimedCaption {
    Caption caption;
    long long until_ms;
  };
  std::deque<TimedCaption> captions;
  bool stop_asked = false;
  long long last_call_ms = 0;  // the last tool call's time
  bool over = false;  // the file is finished (or given up on): the report below is final
  std::optional<RecordingReport> report;

  // What the loop keeps from one look to the next.
  std::optional<long long> window;  // the simulator's process; nothing: gone, looked for again each second
  Clock::time_point looked = Clock::now();
  std::uint64_t shown_fingerprint = 0;
  std::optional<Caption> shown_caption;
  long long submitted_ms = 0, changed_ms = 0;

  Session(asio::any_io_executor loop, RecordingSettings s, long long pid)
      : settings(std::move(s)), began(Clock::now()), timer(loop), first_frame(loop), file_done(loop), ended(loop),
        window(pid) {}

  long long elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
  }

  // What the encoder thread told: looked at on the loop.
  void heard() {
    if (thread->written().frames > 0 || thread->failure()) first_frame.set();
    if (thread->done()) file_done.set();
  }

  // The caption that shows at `ms`: the window's absence, or the last tool call's for two seconds.
  std::optional<Caption> caption_at(long long ms) {
    while (!captions.empty() && captions.front().until_ms <= ms) captions.pop_front();
    if (!window) return Caption{kSimulatorGone};
    if (settings.captions && !captions.empty()) return captions.back().caption;
    return std::nullopt;
  }

  // The file's end at `ms`, with the caption that shows then.
  void finish_file(long long ms) {
    const std::optional<Caption> caption = caption_at(ms);
    thread->finish(ms, caption ? std::optional(caption->text) : std::nullopt, caption && caption->failed);
  }

  // The report, once the file is finished (or given up on after its bound).
  void conclude(long long ms, const std::string& why) {
    over = true;
    const Written written = thread->written();
    RecordingReport r;
    r.path = settings.path;
    r.ms = ms;
    r.frames = written.frames;
    r.captured = written.captured;
    r.bytes = written.bytes;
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
    ended.set();
  }

  // Ends the file at the present time, waiting for it in place (bounded): the process ends next.
  void end_at_once(const std::string& why) {
    const long long ms = elapsed_ms();
    finish_file(ms);
    thread->wait_done(kFileBound);
    conclude(ms, why);
  }
};

Recorder::Recorder(asio::any_io_executor loop, WindowFrames& frames, FindSimulator find_simulator,
                   StartBackground start)
    : loop_(loop), frames_(frames), find_simulator_(std::move(find_simulator)), start_(std::move(start)),
      way_back_(loop) {}

Recorder::Recorder(asio::any_io_executor loop, WindowFrames& frames, FindSimulator find_simulator)
    : Recorder(loop, frames, std::move(find_simulator), unowned_on(loop)) {}

Recorder::~Recorder() {
  end_now("the server ended");
  way_back_.cut();
}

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
  const Image& image = first->image;
  const int width = std::min(image.width(), settings.max_width);
  const int height = scaled_height(image.width(), image.height(), width);
  auto session = std::make_shared<Session>(loop_, std::move(settings), pid);
  std::weak_ptr<Session> weak = session;
  auto news = way_back_.teller([weak] {
    if (auto s = weak.lock()) s->heard();
  });
  try {
    session->thread = std::make_unique<RecordingThread>(file, width, height, session->settings.max_bytes, news);  // owns the file
  } catch (...) {
    starting_ = false;
    throw;
  }
  session->thread->submit({first, 0, std::nullopt, false});
  // A file that cannot take its first frame (a full disk) is no recording.
  const bool heard = co_await session->first_frame.wait_until(Clock::now() + kFileBound);
  starting_ = false;
  if (!heard || session->thread->written().frames == 0) {
    const std::string why = session->thread->failure().value_or(kFirstFrameLate);
    session->thread->finish(0);
    co_await session->file_done.wait_until(Clock::now() + kFileBound);
    throw RecordingError(why);
  }
  session_ = session;
  log().info("Recording started: " + session->settings.path.string(),
             {{"width", width}, {"height", height}, {"fps", session->settings.fps}});
  start_(run(session));
}

asio::awaitable<void> Recorder::run(std::shared_ptr<Session> s) {
  const auto full_rate = std::chrono::milliseconds(1000 / s->settings.fps);
  auto next = s->began;
  std::optional<std::string> why;
  while (!why) {
    const bool still = s->elapsed_ms() - std::max(s->changed_ms, s->last_call_ms) >= kStillAfterMs;
    next += still ? std::chrono::milliseconds(kStillLook) : full_rate;
    if (next < Clock::now()) next = Clock::now();
    s->timer.expires_at(next);
    boost::system::error_code woken;
    co_await s->timer.async_wait(asio::redirect_error(asio::use_awaitable, woken));
    // Ended meanwhile (its file finished at once: stop_recording's bound, a signal, the server's
    // end), or the owner of the background cancelled it.
    const bool cancelled_now = co_await cancelled();
    if (s->over || cancelled_now) co_return;
    if (woken) next = Clock::now();  // woken by a tool call: look now
    why = co_await step(*s);
    const bool cancelled_after = co_await cancelled();
    if (s->over || cancelled_after) co_return;
  }
  co_await end(s, *why);
}

asio::awaitable<std::optional<std::string>> Recorder::step(Session& s) {
  if (s.stop_asked) co_return "stop_recording";
  const long long ms = s.elapsed_ms();
  if (ms >= s.settings.max_seconds * 1000) co_return "max_seconds (" + std::to_string(s.settings.max_seconds) + " s)";
  if (auto failure = s.thread->failure()) co_return failure;
  if (!s.window && Clock::now() - s.looked >= kLookAgain) {
    s.looked = Clock::now();
    try {
      s.window = co_await find_simulator_();
    } catch (...) {
    }
    if (s.over) co_return std::nullopt;
  }
  FramePtr frame;
  if (s.window) {
    try {
      frame = co_await frames_.capture(*s.window, std::chrono::milliseconds(500 / s.settings.fps));
    } catch (...) {
      s.window.reset();  // the window is gone: a restart brings a new one
      s.looked = Clock::now();
    }
    if (s.over) co_return std::nullopt;
  }
  std::optional<Caption> caption = s.caption_at(ms);
  const bool changed = frame && frame->fingerprint != s.shown_fingerprint;
  if (!changed && caption == s.shown_caption) {
    // Nothing new to show: the length in the file's header keeps up with the time.
    if (ms - s.submitted_ms >= kRepeatMs) {
      s.thread->submit({nullptr, ms, std::nullopt, false, true});
      s.submitted_ms = ms;
    }
    co_return std::nullopt;
  }
  s.thread->submit({changed ? frame : nullptr, ms, caption ? std::optional(caption->text) : std::nullopt,
                    caption && caption->failed});
  if (changed) {
    s.shown_fingerprint = frame->fingerprint;
    s.changed_ms = ms;
  }
  s.shown_caption = std::move(caption);
  s.submitted_ms = ms;
  co_return std::nullopt;
}

asio::awaitable<void> Recorder::end(std::shared_ptr<Session> s, std::string why) {
  // The file's end is written on the recording's thread; the loop hears when it is done. A
  // recording is never longer than its max_seconds, however late the loop saw the bound.
  const long long ms = std::min(s->elapsed_ms(), s->settings.max_seconds * 1000);
  s->finish_file(ms);
  co_await s->file_done.wait_until(Clock::now() + kFileBound);
  if (s->over) co_return;  // ended meanwhile (the server's end)
  s->conclude(ms, why);
  keep(*s);
  // Ended by itself: its report waits for stop_recording, or the next start.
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
  if (!session_) co_return take_ended();
  std::shared_ptr<Session> s = session_;
  s->stop_asked = true;
  s->timer.cancel();
  // The loop ends the file at its next step (at once: its wait was cancelled, or a capture ends).
  const bool ended = co_await s->ended.wait_until(Clock::now() + kFileBound + std::chrono::seconds(3));
  if (!ended) {
    s->end_at_once("stop_recording");
    keep(*s);
  }
  if (session_ == s) session_.reset();
  co_return s->report;
}

std::optional<RecordingReport> Recorder::take_ended() {
  std::optional<RecordingReport> last = std::move(ended_);
  ended_.reset();
  return last;
}

void Recorder::caption(std::string text, bool failed) {
  if (!session_ || session_->over) return;
  const long long now = session_->elapsed_ms();
  const bool was_still = now - session_->last_call_ms >= kStillAfterMs;
  session_->last_call_ms = now;
  if (was_still) session_->timer.cancel();  // back to the full rate at once
  if (!session_->settings.captions) return;
  session_->captions.push_back({Caption{std::move(text), failed}, now + kCaptionMs});
  if (session_->captions.size() > 8) session_->captions.pop_front();
}

void Recorder::end_now(const std::string& why) {
  if (!session_ || session_->over) return;
  session_->end_at_once(why);
  keep(*session_);
  session_.reset();
}

void Recorder::keep(const Session& session) {
  const std::optional<FileIdentity> identity = session.thread->identity();
  if (!identity) return;  // a file the system cannot name again is not offered
  std::erase_if(finished_, [&](const FinishedRecording& r) { return r.path == session.settings.path; });
  finished_.push_back({session.settings.path, *identity});
  if (finished_.size() > 20) finished_.pop_front();
}

}  // namespace kavro
