#pragma once
// Coroutines started on the event loop and left to run, which can still be cancelled one by
// one or all at once, and waited for until none is left.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <list>
#include <memory>

namespace kavro::mcp {

class TaskGroup {
 public:
  explicit TaskGroup(boost::asio::any_io_executor executor);
  ~TaskGroup();

  // Cancels one task of the group (terminal cancellation); a no-op once the task has ended.
  class Handle {
   public:
    void cancel() const;

   private:
    friend class TaskGroup;
    struct Entry;
    std::shared_ptr<Entry> entry_;
  };

  // Starts the task; nobody waits for it. Its failure, if any, is dropped.
  Handle spawn(boost::asio::awaitable<void> task);
  // Asks every running task to stop (terminal cancellation).
  void cancel_all();
  // Completes when no task is running any more.
  boost::asio::awaitable<void> wait_all();
  // The same, or once `bound` has passed: whether every task ended.
  boost::asio::awaitable<bool> wait_all(std::chrono::steady_clock::duration bound);
  std::size_t running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kavro::mcp
