#pragma once
// Something coroutines on one event loop wait for until it has happened: set once, it wakes
// every waiter. Touched on its loop's thread only.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <algorithm>
#include <vector>

namespace kavro {

class LoopEvent {
 public:
  using Clock = boost::asio::steady_timer::clock_type;
  explicit LoopEvent(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
  LoopEvent(const LoopEvent&) = delete;
  LoopEvent& operator=(const LoopEvent&) = delete;

  void set() {
    set_ = true;
    for (boost::asio::steady_timer* waiter : waiting_) waiter->cancel();
  }
  bool is_set() const { return set_; }

  // Completes once the event is set; a cancelled waiter gets operation_aborted at once.
  boost::asio::awaitable<void> wait() {
    const bool set = co_await wait_until(Clock::time_point::max());
    if (!set) throw boost::system::system_error(boost::asio::error::operation_aborted);
  }

  // Whether the event was set by `deadline`; a cancelled waiter gets operation_aborted at once.
  boost::asio::awaitable<bool> wait_until(Clock::time_point deadline) {
    if (set_) co_return true;
    boost::asio::steady_timer waiter(executor_, deadline);
    waiting_.push_back(&waiter);
    boost::system::error_code ec;
    co_await waiter.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &waiter));
    if (!set_ && ec == boost::asio::error::operation_aborted)
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    co_return set_;
  }

 private:
  boost::asio::any_io_executor executor_;
  std::vector<boost::asio::steady_timer*> waiting_;
  bool set_ = false;
};

}  // namespace kavro
