/*
 * Queues input events for a coroutine that reads them in order, and parses each written message
 * into output for a test to examine. The timer serves as a wake-up signal, not a clock: adding an
 * event cancels it, which resumes a waiting read. Nothing here locks, so feeding and reading
 * belong on one thread.
 */
#pragma once
// A line stream fed from a list of lines, recording what the server writes.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <vector>

#include "mcp/json.hpp"
#include "mcp/line_stream.hpp"

namespace kavro::test {

class MemoryLineStream : public mcp::LineStream {
 public:
  explicit MemoryLineStream(boost::asio::any_io_executor ex) : wake_(ex) {}

  void push(std::string line) {
    input_.push_back({mcp::InputEvent::Kind::Line, std::move(line)});
    // The event is queued first, so the woken reader finds it; with nobody waiting, the cancel
    // does nothing.
    wake_.cancel();
  }
  void push_overlong() {
    input_.push_back({mcp::InputEvent::Kind::Overlong, {}});
    wake_.cancel();
  }
  void end() {
    input_.push_back({});
    wake_.cancel();
  }

  boost::asio::awaitable<mcp::InputEvent> read() override {
    while (input_.empty()) {
      // This expiry is never reached, so only a cancel ends the wait. Setting it also cancels a
      // wait already pending, so one reader at a time.
      wake_.expires_at(boost::asio::steady_timer::time_point::max());
      boost::system::error_code ec;
      // A cancelled wait completes with an error; redirecting it into ec keeps it from being
      // thrown, and the loop checks the queue again.
      co_await wake_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
    auto event = std::move(input_.front());
    input_.pop_front();
    co_return event;
  }
  void write(mcp::Wire message) override { output.push_back(mcp::json::parse(message.joined())); }
  boost::asio::awaitable<void> drain() override { co_return; }

  std::vector<mcp::json> output;

 private:
  std::deque<mcp::InputEvent> input_;
  boost::asio::steady_timer wake_;
};

}  // namespace kavro::test
