#pragma once
// A recording of a window of noise (nothing in it compresses, so files grow fast), made by the
// recorder with a stand-in capture, into a file the test opened: the recorder's report once it
// ended by itself or after ten seconds, or why it did not start.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

#include "capture/picture_workers.hpp"
#include "capture/window_frames.hpp"
#include "recording/recorder.hpp"

namespace kavro::test {

struct NoiseRecording {
  std::optional<RecordingReport> report;
  std::string refused;  // why it did not start
};

inline NoiseRecording record_noise(std::FILE* file, const RecordingSettings& settings) {
  namespace asio = boost::asio;
  asio::io_context io;
  PictureWorkers workers;
  std::mt19937 random(7);
  WindowFrames frames(io.get_executor(), workers, [&random](long long) -> asio::awaitable<CapturedImage> {
    std::vector<std::uint32_t> pixels(640 * 320);
    for (auto& p : pixels) p = random() & 0xFFFFFF;
    co_return Image(640, 320, std::move(pixels));
  });
  NoiseRecording outcome;
  Recorder recorder(io.get_executor(), frames, []() -> asio::awaitable<std::optional<long long>> { co_return 1; });
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    try {
      co_await recorder.start(1, file, settings);
    } catch (const std::exception& e) {
      outcome.refused = e.what();
      co_return;
    }
    asio::steady_timer wait(io);
    for (int i = 0; i < 100 && recorder.running(); ++i) {
      wait.expires_after(std::chrono::milliseconds(100));
      co_await wait.async_wait(asio::use_awaitable);
    }
    outcome.report = co_await recorder.stop();
  }, asio::detached);
  io.run();
  return outcome;
}

}  // namespace kavro::test
