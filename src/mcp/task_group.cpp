/*
 * Runs coroutines detached on one executor and keeps a list entry for each, so that they can be
 * cancelled and waited for. spawn adds the entry, the completion handler removes it, and the
 * handler that empties the list cancels the idle timer to wake a waiting wait_all. Handlers and
 * waiters share ownership of the state, so it can outlive the group. Nothing locks, so calls and
 * handlers must not run concurrently.
 */
#include "mcp/task_group.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kavro::mcp {

namespace asio = boost::asio;

struct TaskGroup::Handle::Entry {
  asio::cancellation_signal signal;
  bool ended = false;
};

void TaskGroup::Handle::cancel() const {
  // A default-made handle has no entry, and an ended task may no longer have anything behind its
  // slot, so both do nothing.
  if (entry_ && !entry_->ended) entry_->signal.emit(asio::cancellation_type::terminal);
}

struct TaskGroup::State {
  explicit State(asio::any_io_executor ex) : executor(ex), idle(ex) {}
  asio::any_io_executor executor;
  std::list<std::shared_ptr<Handle::Entry>> running;
  asio::steady_timer idle;
};

TaskGroup::TaskGroup(asio::any_io_executor executor) : state_(std::make_shared<State>(executor)) {}

TaskGroup::~TaskGroup() = default;

TaskGroup::Handle TaskGroup::spawn(asio::awaitable<void> task) {
  Handle handle;
  handle.entry_ = std::make_shared<Handle::Entry>();
  state_->running.push_back(handle.entry_);
  // A list iterator stays valid while other entries come and go, so each task can later erase
  // exactly its own.
  auto where = std::prev(state_->running.end());
  auto slot = handle.entry_->signal.slot();
  // The signal holds what co_spawn placed in its slot, which the task's coroutine touches until it
  // has wound down, after this handler ran: the handler lets it go on a later turn of the loop.
  asio::co_spawn(state_->executor, std::move(task),
                 asio::bind_cancellation_slot(slot, [state = state_, where, entry = handle.entry_](std::exception_ptr) {
                   entry->ended = true;
                   state->running.erase(where);
                   if (state->running.empty()) state->idle.cancel();
                   asio::post(state->executor, [held = entry]() mutable { held.reset(); });
                 }));
  return handle;
}

void TaskGroup::cancel_all() {
  // A copy: a task that ends at once removes itself from the list.
  auto entries = state_->running;
  for (auto& e : entries)
    if (!e->ended) e->signal.emit(asio::cancellation_type::terminal);
}

asio::awaitable<void> TaskGroup::wait_all() {
  // An awaitable's body starts when it is first awaited: the group must live until then, after
  // which this copy keeps the state.
  auto state = state_;
  while (!state->running.empty()) {
    state->idle.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await state->idle.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<bool> TaskGroup::wait_all(std::chrono::steady_clock::duration bound) {
  auto state = state_;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!state->running.empty()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    // The wait ends at the deadline or on the handler's cancel; the loop looks at the list again
    // either way, so an emptied list gives true even past the deadline.
    state->idle.expires_at(deadline);
    boost::system::error_code ec;
    co_await state->idle.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return true;
}

std::size_t TaskGroup::running() const { return state_->running.size(); }

}  // namespace kavro::mcp
