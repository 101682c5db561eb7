#pragma once
// How a thread tells its owner on the event loop that something happened: what it posts runs on
// the loop while the owner is there. The owner cuts the way when it goes (on the loop); from then
// on nothing posted runs, and nothing more is posted to a loop that may be gone next.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <functional>
#include <memory>
#include <mutex>

namespace kavro {

class WayBack {
 public:
  explicit WayBack(boost::asio::any_io_executor loop) : state_(std::make_shared<State>(std::move(loop))) {}
  ~WayBack() { cut(); }
  WayBack(const WayBack&) = delete;
  WayBack& operator=(const WayBack&) = delete;

  // A function any thread may call, at any time, to have `what` run on the loop.
  std::function<void()> teller(std::function<void()> what) const {
    return [state = state_, what = std::move(what)] {
      std::lock_guard lock(state->mutex);
      if (!state->open) return;
      boost::asio::post(state->loop, [state, what] {
        if (state->open) what();  // on the loop, where cut() happens too
      });
    };
  }

  void cut() {
    std::lock_guard lock(state_->mutex);
    state_->open = false;
  }

 private:
  struct State {
    explicit State(boost::asio::any_io_executor l) : loop(std::move(l)) {}
    boost::asio::any_io_executor loop;
    std::mutex mutex;
    bool open = true;
  };
  std::shared_ptr<State> state_;
};

}  // namespace kavro
