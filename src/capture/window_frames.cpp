#include "capture/window_frames.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <tuple>

#include "capture/loop_event.hpp"
#include "capture/picture_workers.hpp"

namespace kavro {

namespace asio = boost::asio;

std::string fingerprint_text(std::uint64_t fingerprint) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(fingerprint));
  return text;
}

namespace {

// Work in flight that callers asking for the same key share while it runs; the newest result is
// kept. The making runs apart from the callers, so that one caller's cancellation leaves it running
// for the others; when the last of them has gone, it is cancelled too (a capture then ends its
// command), and the next caller starts anew.
template <class Key, class Value>
class SharedWork : public std::enable_shared_from_this<SharedWork<Key, Value>> {
 public:
  using Make = std::function<asio::awaitable<std::shared_ptr<const Value>>()>;

  explicit SharedWork(asio::any_io_executor loop) : loop_(std::move(loop)) {}

  // The kept value when `reuse_kept` and its key is this one, else the one under way, else a new one.
  asio::awaitable<std::shared_ptr<const Value>> get(const Key& key, const Make& make, bool reuse_kept) {
    if (reuse_kept && kept_ && kept_key_ == key) co_return kept_;
    std::shared_ptr<Running> running = running_[key];
    if (!running) {
      running = std::make_shared<Running>(loop_);
      running_[key] = running;
      // (The making may run, and even end, within co_spawn: nothing here points into the map.)
      asio::co_spawn(loop_, make_value(this->shared_from_this(), key, running, make),
                     asio::bind_cancellation_slot(running->cancel.slot(), asio::detached));
    }
    ++running->waiters;
    std::exception_ptr gone;
    try {
      co_await running->done.wait();
    } catch (...) {
      gone = std::current_exception();
    }
    if (--running->waiters == 0 && !running->done.is_set()) {
      const auto it = running_.find(key);
      if (it != running_.end() && it->second == running) running_.erase(it);
      running->cancel.emit(asio::cancellation_type::terminal);
    }
    if (gone) std::rethrow_exception(gone);
    if (running->failure) std::rethrow_exception(running->failure);
    co_return running->value;
  }

 private:
  struct Running {
    explicit Running(const asio::any_io_executor& loop) : done(loop) {}
    LoopEvent done;
    asio::cancellation_signal cancel;
    int waiters = 0;
    std::shared_ptr<const Value> value;
    std::exception_ptr failure;
  };

  static asio::awaitable<void> make_value(std::shared_ptr<SharedWork> self, Key key, std::shared_ptr<Running> running,
                                          Make make) {
    try {
      running->value = co_await make();
      self->kept_key_ = key;
      self->kept_ = running->value;
    } catch (...) {
      running->failure = std::current_exception();
    }
    const auto it = self->running_.find(key);
    if (it != self->running_.end() && it->second == running) self->running_.erase(it);
    running->done.set();
  }

  asio::any_io_executor loop_;
  std::map<Key, std::shared_ptr<Running>> running_;
  Key kept_key_{};
  std::shared_ptr<const Value> kept_;
};

using PictureKey = std::tuple<std::uint64_t, int, ImageFormat, int>;  // fingerprint, width, format, quality

}  // namespace

struct WindowFrames::State {
  State(const asio::any_io_executor& loop, PictureWorkers& workers, Capture capture)
      : workers(workers),
        capture(std::move(capture)),
        frames(std::make_shared<SharedWork<long long, Frame>>(loop)),
        pictures(std::make_shared<SharedWork<PictureKey, Picture>>(loop)) {}
  PictureWorkers& workers;
  Capture capture;
  FramePtr newest;  // the newest capture of any window
  long long newest_pid = 0;
  std::chrono::steady_clock::time_point newest_at;
  std::shared_ptr<SharedWork<long long, Frame>> frames;
  std::shared_ptr<SharedWork<PictureKey, Picture>> pictures;
  std::uint64_t captures_made = 0;
};

WindowFrames::WindowFrames(asio::any_io_executor loop, PictureWorkers& workers, Capture capture)
    : state_(std::make_shared<State>(loop, workers, std::move(capture))) {}

WindowFrames::~WindowFrames() = default;

std::uint64_t WindowFrames::captures_made() const { return state_->captures_made; }

// (Arguments are named before they are awaited: g++ 12 mishandles temporaries that live across
// a co_await.)
asio::awaitable<FramePtr> WindowFrames::capture(long long pid, std::chrono::milliseconds fresh_enough) {
  if (fresh_enough.count() > 0 && state_->newest && state_->newest_pid == pid &&
      std::chrono::steady_clock::now() - state_->newest_at <= fresh_enough)
    co_return state_->newest;
  const std::function<asio::awaitable<FramePtr>()> make = [state = state_, pid]() -> asio::awaitable<FramePtr> {
    ++state->captures_made;
    auto image = std::make_shared<Image>(co_await state->capture(pid));
    const auto now = std::chrono::steady_clock::now();
    // A window that drew nothing gives back its last picture, whose fingerprint is known.
    if (const FramePtr last = state->newest; last && state->newest_pid == pid &&
                                             last->image.pixels() == image->pixels() &&
                                             last->image.width() == image->width() &&
                                             last->image.height() == image->height()) {
      state->newest_at = now;
      co_return last;
    }
    const auto print_of = [image] { return fingerprint(*image); };
    const std::uint64_t print = co_await state->workers.on_worker(print_of);
    auto frame = std::make_shared<const Frame>(Frame{std::move(*image), print});
    state->newest = frame;
    state->newest_pid = pid;
    state->newest_at = now;
    co_return frame;
  };
  co_return co_await state_->frames->get(pid, make, false);
}

asio::awaitable<PicturePtr> WindowFrames::picture(FramePtr frame, int max_width, ImageFormat format, int quality) {
  if (!image_format(format).has_quality) quality = 0;    // one picture whatever was asked
  max_width = std::min(max_width, frame->image.width());  // a wider limit gives the same picture
  PictureWorkers& workers = state_->workers;
  const std::function<asio::awaitable<PicturePtr>()> make = [&workers, frame, max_width, format, quality]() -> asio::awaitable<PicturePtr> {
    const auto encode = [frame, max_width, format, quality] {
      const Image sent = scaled_to_width(frame->image, max_width);
      return Picture{sent.width(), sent.height(), format, image_format(format).encode(sent, quality)};
    };
    co_return std::make_shared<const Picture>(co_await workers.on_worker(encode));
  };
  const PictureKey key{frame->fingerprint, max_width, format, quality};
  co_return co_await state_->pictures->get(key, make, true);
}

}  // namespace kavro
