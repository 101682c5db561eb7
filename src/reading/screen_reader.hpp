#pragma once
// The screen's text, read on a thread of its own (never the event loop's) by one engine, which it
// loads at the first read and keeps: an idle server holds none of it. Each area of a capture is
// prepared and read on its own, and what is read is placed on the capture again.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/image.hpp"

namespace kavro {

// A line of the screen's text: where it is on the capture it was read from, and how sure the
// engine is of it (0 to 100).
struct ScreenLine {
  std::string text;
  PixelArea box{0, 0, 0, 0};
  double confidence = 0;
};

// This system has no engine to read with: the text says what to install.
class ReadingUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WorkerPool;

class ScreenReader {
 public:
  // `loaded`: told (on the reading thread) what loading the engine added to the process's
  // memory, in bytes, and how long it took, once it is loaded.
  using Loaded = std::function<void(std::size_t bytes, std::chrono::milliseconds took)>;
  explicit ScreenReader(Loaded loaded = {});
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // The lines in the areas of the capture (its whole when there are none), each area's top to
  // bottom. Throws ReadingUnavailable.
  boost::asio::awaitable<std::vector<ScreenLine>> read(Image capture, std::vector<PixelArea> areas);

  // What loading the engine added to the process's memory, in bytes, once it is loaded.
  std::optional<std::size_t> engine_memory() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<WorkerPool> thread_;
};

}  // namespace kavro
