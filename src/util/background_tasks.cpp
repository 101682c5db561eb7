/*
 * Runs detached coroutines on one executor and keeps a cancellation signal for each in a shared
 * list. spawn adds the signal and the completion handler removes it, so the list's size is the
 * number of running tasks. wait_all sleeps on a timer that the last handler cancels.
 */
#include "util/background_tasks.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kavro {

namespace asio = boost::asio;

struct BackgroundTasks::State {
  explicit State(asio::any_io_executor ex) : executor(ex), idle(ex) {}
  asio::any_io_executor executor;
  std::list<std::shared_ptr<asio::cancellation_signal>> signals;
  asio::steady_timer idle;
};

BackgroundTasks::BackgroundTasks(asio::any_io_executor executor)
    : state_(std::make_shared<State>(executor)) {}

// Does not cancel running tasks; their handlers hold their own reference to State.
BackgroundTasks::~BackgroundTasks() = default;

void BackgroundTasks::spawn(asio::awaitable<void> task) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  state_->signals.push_back(signal);
  auto where = std::prev(state_->signals.end());
  auto slot = signal->slot();
  asio::co_spawn(state_->executor, std::move(task),
                 asio::bind_cancellation_slot(slot, [state = state_, where, signal](std::exception_ptr) {
                   state->signals.erase(where);
                   if (state->signals.empty()) state->idle.cancel();
                 }));
}

void BackgroundTasks::cancel_all() {
  // Copies: a task that ends at once removes itself from the list.
  auto signals = state_->signals;
  for (auto& s : signals) s->emit(asio::cancellation_type::terminal);
}

asio::awaitable<void> BackgroundTasks::wait_all() {
  // A reference of its own keeps State alive while this coroutine is suspended.
  auto state = state_;
  // Checked again after each wake, since a new task may have started before this coroutine
  // resumes.
  while (!state->signals.empty()) {
    // The timer serves as an event: its expiry is out of reach, and a cancel wakes the waiter.
    // That arrives as an error code, which ec absorbs so that it does not throw.
    state->idle.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await state->idle.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

std::size_t BackgroundTasks::running() const { return state_->signals.size(); }

}  // namespace kavro
