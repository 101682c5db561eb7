#include "capture/window_frames.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <random>
#include <tuple>

#include "workers/loop_event.hpp"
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
// kept. The making runs apart from the callers (in the background, which the owner ends), so that
// one caller's cancellation leaves it running for the others; when the last of them has gone, it
// is cancelled too (a capture then ends its command), and the next caller starts anew.
template <class Key, class Value>
class SharedWork : public std::enable_shared_from_this<SharedWork<Key, Value>> {
 public:
  using Make = std::function<asio::awaitable<std::shared_ptr<const Value>>()>;

  SharedWork(asio::any_io_executor loop, StartBackground start) : loop_(std::move(loop)), start_(std::move(start)) {}

  // The kept value when `reuse_kept` and its key is this one, else the one under way, else a new one.
  asio::awaitable<std::shared_ptr<const Value>> get(const Key& key, const Make& make, bool reuse_kept) {
    if (reuse_kept && kept_ && kept_key_ == key) co_return kept_;
    std::shared_ptr<Running> running = running_[key];
    if (!running) {
      running = std::make_shared<Running>(loop_);
      running_[key] = running;
      // (The making may run, and even end, as it starts: nothing here points into the map.)
      running->cancel = start_(make_value(this->shared_from_this(), key, running, make));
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
      running->cancel();
    }
    if (gone) std::rethrow_exception(gone);
    if (running->failure) std::rethrow_exception(running->failure);
    co_return running->value;
  }

 private:
  struct Running {
    explicit Running(const asio::any_io_executor& loop) : done(loop) {}
    LoopEvent done;
    CancelWork cancel;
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
  StartBackground start_;
  std::map<Key, std::shared_ptr<Running>> running_;
  Key kept_key_{};
  std::shared_ptr<const Value> kept_;
};

using PictureKey = std::tuple<std::uint64_t, int, ImageFormat, int>;  // fingerprint, width, format, quality

// What is kept at one width: the steps of the last frame scaled to it, and the PNG encoder's
// memory of it. At most a few widths (a screenshot's, a live view's, a recording's).
struct KeptWidth {
  int width = 0;
  std::uint64_t fingerprint = 0;  // of the frame the steps were made from
  ScaledSteps steps;
  std::uint64_t steps_since = 0;  // the frame whose steps these were made from in part, or 0
  // The result before (of the frame `spare_print`), written again as the next result once nobody
  // holds it: where it is steps_since's, only the rows that changed since are brought over.
  Image spare;
  std::uint64_t spare_print = 0;
  std::shared_ptr<EncoderMemory> png;  // the encoders' (PNG's bands); null while an encoding has it
  std::uint64_t used = 0;
};
constexpr std::size_t kKeptWidths = 3;

// Mixes a value into a fingerprint (splitmix64's finaliser).
std::uint64_t mix(std::uint64_t print, std::uint64_t value) {
  std::uint64_t z = print ^ (value + 0x9E3779B97F4A7C15ull + (print << 6) + (print >> 2));
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A number that no other change of a picture has had, in this process or in one before it (a live
// view keeps the fingerprint it saw across a restart of the server).
std::uint64_t new_change() {
  static std::atomic<std::uint64_t> count = [] {
    auto seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
      std::random_device random;
      seed ^= (static_cast<std::uint64_t>(random()) << 32) ^ random();
    } catch (const std::exception&) {
      // No source of randomness: the clock alone still differs from one start to the next.
    }
    return seed;
  }();
  return ++count;
}

// The frame of a picture that differs from `before`'s in `areas` at most (`exact`: just there):
// `before`'s fingerprint again (with the new picture) when no pixel there changed, else one from
// `before`'s and a new change's number (a checksum of the changed rows cost more, and made the
// fingerprint no more unique: it depends on the way there anyway); and the rows that changed.
Frame patched_frame(const Frame& before, Image image, const std::vector<PixelArea>& areas, bool exact) {
  Frame frame{std::move(image), before.fingerprint, before.fingerprint, 0, 0};
  int first = frame.image.height(), last = 0;
  for (const PixelArea& area : areas) {
    for (int y = area.y; y < area.y + area.height; ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * frame.image.width() + area.x;
      const auto* now = frame.image.pixels() + at;
      if (!exact && std::equal(now, now + area.width, before.image.pixels() + at)) continue;
      first = std::min(first, y);
      last = std::max(last, y + 1);
    }
  }
  if (last <= first) return frame;  // the same pixels: the same fingerprint
  const std::uint64_t print = mix(before.fingerprint, new_change());
  frame.fingerprint = print == 0 ? 1 : print;
  frame.first_row = first;
  frame.last_row = last;
  return frame;
}

}  // namespace

struct WindowFrames::State {
  State(const asio::any_io_executor& loop, PictureWorkers& workers, Capture capture, const StartBackground& start)
      : workers(workers),
        capture(std::move(capture)),
        frames(std::make_shared<SharedWork<long long, Frame>>(loop, start)),
        pictures(std::make_shared<SharedWork<PictureKey, Picture>>(loop, start)) {}
  PictureWorkers& workers;
  Capture capture;
  FramePtr newest;  // the newest capture of any window
  long long newest_pid = 0;
  std::chrono::steady_clock::time_point newest_at;
  std::shared_ptr<SharedWork<long long, Frame>> frames;
  std::shared_ptr<SharedWork<PictureKey, Picture>> pictures;
  std::uint64_t captures_made = 0;
  std::vector<KeptWidth> widths;
  std::uint64_t uses = 0;

  KeptWidth& kept_at(int width) {
    for (KeptWidth& kept : widths)
      if (kept.width == width) return kept;
    if (widths.size() >= kKeptWidths)
      widths.erase(std::min_element(widths.begin(), widths.end(),
                                    [](const KeptWidth& a, const KeptWidth& b) { return a.used < b.used; }));
    KeptWidth kept;
    kept.width = width;
    kept.png = std::make_shared<EncoderMemory>();
    widths.push_back(std::move(kept));
    return widths.back();
  }
};

WindowFrames::WindowFrames(asio::any_io_executor loop, PictureWorkers& workers, Capture capture,
                           StartBackground start)
    : state_(std::make_shared<State>(loop, workers, std::move(capture), start)) {}

WindowFrames::WindowFrames(asio::any_io_executor loop, PictureWorkers& workers, Capture capture)
    : WindowFrames(loop, workers, std::move(capture), unowned_on(loop)) {}

WindowFrames::~WindowFrames() = default;

PictureWorkers& WindowFrames::workers() const { return state_->workers; }

std::uint64_t WindowFrames::captures_made() const { return state_->captures_made; }

// (Arguments are named before they are awaited: g++ 12 mishandles temporaries that live across
// a co_await.)
asio::awaitable<FramePtr> WindowFrames::capture(long long pid, std::chrono::milliseconds fresh_enough) {
  if (fresh_enough.count() > 0 && state_->newest && state_->newest_pid == pid &&
      std::chrono::steady_clock::now() - state_->newest_at <= fresh_enough)
    co_return state_->newest;
  const std::function<asio::awaitable<FramePtr>()> make = [state = state_, pid]() -> asio::awaitable<FramePtr> {
    ++state->captures_made;
    auto captured = std::make_shared<CapturedImage>(co_await state->capture(pid));
    const auto now = std::chrono::steady_clock::now();
    const FramePtr last = state->newest_pid == pid ? state->newest : nullptr;
    // A window that drew nothing gives back its last picture, whose fingerprint is known.
    if (last && last->image.pixels() == captured->image.pixels() && last->image.width() == captured->image.width() &&
        last->image.height() == captured->image.height()) {
      state->newest_at = now;
      co_return last;
    }
    FramePtr frame;
    if (last && captured->since == last->image.pixels() && captured->exact) {
      // The rows that changed are known (no pixel is read): here, without a turn on a worker.
      frame = std::make_shared<const Frame>(patched_frame(*last, captured->image, captured->changed, true));
    } else if (last && captured->since == last->image.pixels()) {
      const auto patch = [last, captured] {
        return patched_frame(*last, captured->image, captured->changed, false);
      };
      frame = std::make_shared<const Frame>(co_await state->workers.on_worker(patch));
    } else if (last && last->image.width() == captured->image.width() && last->image.height() == captured->image.height()) {
      // Read whole (many applications draw the whole window again for a small change): what
      // changed is found by comparing, which costs less than a whole fingerprint and lets the
      // scaled picture and the PNG bands be kept.
      const auto compare = [last, captured] {
        return patched_frame(*last, captured->image, changed_rows(last->image, captured->image), true);
      };
      frame = std::make_shared<const Frame>(co_await state->workers.on_worker(compare));
    } else {
      const auto print_of = [captured] { return fingerprint(captured->image); };
      const std::uint64_t print = co_await state->workers.on_worker(print_of);
      frame = std::make_shared<const Frame>(Frame{captured->image, print});
    }
    state->newest = frame;
    state->newest_pid = pid;
    state->newest_at = now;
    co_return frame;
  };
  co_return co_await state_->frames->get(pid, make, false);
}

namespace {

// What is kept at one width, taken for a picture's work (the loop alone touches the kept width):
// the steps of the frame before, and what may be written again.
struct TakenWidth {
  std::uint64_t print = 0, since = 0, spare_print = 0;
  ScaledSteps steps;
  // (Handed over through one holder, so that copies of the work do not hold the spare.)
  std::shared_ptr<ScaledSpare> spare = std::make_shared<ScaledSpare>();
  std::shared_ptr<EncoderMemory> memory;
};

TakenWidth take(KeptWidth& kept) {
  TakenWidth taken;
  taken.print = kept.fingerprint;
  taken.since = kept.steps_since;
  taken.spare_print = kept.spare_print;
  taken.steps = kept.steps;
  taken.spare->image = std::exchange(kept.spare, {});
  if (kept.spare_print != 0 && kept.spare_print == kept.steps_since && kept.steps.changed) {
    taken.spare->first = kept.steps.changed->first;
    taken.spare->last = kept.steps.changed->last;
  }
  // (An encoding under way at this width has the memory: this one starts afresh.)
  taken.memory = std::exchange(kept.png, nullptr);
  if (!taken.memory) taken.memory = std::make_shared<EncoderMemory>();
  return taken;
}

struct Made {
  ScaledSteps steps;
  std::uint64_t since = 0;  // the frame they were made from in part
  Picture picture;
};

// The frame scaled (its changed rows alone, where the kept steps are of the frame before) and
// encoded: on a worker.
Made scale_and_encode(const Frame& frame, int max_width, ImageFormat format, int quality, const TakenWidth& taken) {
  Made made;
  // The rows made again, while the result before (the taken steps') is alive to be named.
  const RowsChanged* changed = nullptr;
  if (taken.print == frame.fingerprint) {
    made.steps = taken.steps;
    made.since = taken.since;
  } else if (taken.print != 0 && taken.print == frame.since) {
    made.steps = rescale_rows(frame.image, taken.steps, frame.first_row, frame.last_row, std::move(*taken.spare));
    if (made.steps.changed) changed = &*made.steps.changed;
    made.since = taken.print;
  } else {
    made.steps = scale_to_width(frame.image, max_width);
  }
  const Image& sent = made.steps.result;
  made.picture = Picture{sent.width(), sent.height(), format, image_format(format).encode(sent, quality, *taken.memory, changed)};
  return made;
}

// What the work made, kept at its width for the next picture.
void put_back(KeptWidth& back, Made& made, TakenWidth& taken, std::uint64_t fingerprint) {
  if (back.steps.result.pixels() != made.steps.result.pixels()) {
    back.spare = back.steps.result.fillable() ? back.steps.result : Image();  // (not a capture's memory)
    back.spare_print = back.fingerprint;
  } else if (!back.spare.pixels() && taken.spare->image.pixels()) {  // not needed: kept for the next
    back.spare = std::move(taken.spare->image);
    back.spare_print = taken.spare_print;
  }
  back.steps_since = made.since;
  back.fingerprint = fingerprint;
  back.steps = std::move(made.steps);
  back.png = std::move(taken.memory);
}

}  // namespace

asio::awaitable<PicturePtr> WindowFrames::picture(FramePtr frame, int max_width, ImageFormat format, int quality) {
  if (!image_format(format).has_quality) quality = 0;    // one picture whatever was asked
  max_width = std::min(max_width, frame->image.width());  // a wider limit gives the same picture
  const std::shared_ptr<State> state = state_;
  const std::function<asio::awaitable<PicturePtr>()> make = [state, frame, max_width, format,
                                                             quality]() -> asio::awaitable<PicturePtr> {
    KeptWidth& kept = state->kept_at(max_width);
    kept.used = ++state->uses;
    auto taken = std::make_shared<TakenWidth>(take(kept));
    const auto work = [frame, max_width, format, quality, taken] {
      return scale_and_encode(*frame, max_width, format, quality, *taken);
    };
    Made made = co_await state->workers.on_worker(work);
    put_back(state->kept_at(max_width), made, *taken, frame->fingerprint);
    co_return std::make_shared<const Picture>(std::move(made.picture));
  };
  const PictureKey key{frame->fingerprint, max_width, format, quality};
  co_return co_await state_->pictures->get(key, make, true);
}

}  // namespace kavro
