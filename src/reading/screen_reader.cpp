#include "reading/screen_reader.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/heap.hpp"
#include "reading/text_engine.hpp"
#include "reading/text_picture.hpp"
#include "workers/worker_pool.hpp"

namespace kavro {

namespace {

// A read waits this long at the end of the server for the one under way.
constexpr std::chrono::milliseconds kReadStopBound{500};
// Whether a line found is text: with a letter or a digit in it. (How sure an engine must be is
// its own: their confidences are on scales of their own.)
bool is_text(const FoundLine& line) {
  return std::any_of(line.text.begin(), line.text.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80 || std::isalnum(static_cast<unsigned char>(c));
  });
}

}  // namespace

// Touched on the reading thread alone, but for what the loop asks of it (under the mutex).
struct ScreenReader::State {
  std::mutex mutex;
  std::unique_ptr<TextEngine> engine;
  std::optional<std::string> missing;  // why there is none, once loading failed
  std::optional<std::size_t> memory;
  Loaded told;

  TextEngine& loaded() {
    std::lock_guard lock(mutex);
    // Loaded again while it is missing: a user who installs what the answer named asks again.
    if (!engine) {
      const std::size_t before = resident_bytes();
      const auto start = std::chrono::steady_clock::now();
      std::string why;
      engine = load_text_engine(why);
      if (!engine) missing = why;
      if (engine) memory = resident_bytes() > before ? resident_bytes() - before : 0;
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (engine && told) told(*memory, took);
    }
    if (!engine) throw ReadingUnavailable(*missing);
    return *engine;
  }
};

ScreenReader::ScreenReader(Loaded loaded) : state_(std::make_shared<State>()) { state_->told = std::move(loaded); }

ScreenReader::~ScreenReader() = default;

boost::asio::awaitable<std::vector<ScreenLine>> ScreenReader::read(Image capture, std::vector<PixelArea> areas) {
  if (!thread_) thread_ = std::make_unique<WorkerPool>(1, 4, kReadStopBound);
  if (areas.empty()) areas.push_back({0, 0, capture.width(), capture.height()});
  const auto read_all = [state = state_, capture, areas] {
    TextEngine& engine = state->loaded();
    std::vector<ScreenLine> lines;
    for (const PixelArea& area : areas) {
      const TextPicture picture = prepare_for_reading(capture, area);
      for (const FoundLine& found : engine.read(picture))
        if (is_text(found))
          lines.push_back({found.text, on_capture(picture, found.x, found.y, found.width, found.height), found.confidence});
    }
    return lines;
  };
  co_return co_await thread_->on_worker(read_all);
}

std::optional<std::size_t> ScreenReader::engine_memory() const {
  std::lock_guard lock(state_->mutex);
  return state_->memory;
}

}  // namespace kavro
