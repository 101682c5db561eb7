#pragma once
// Fire-and-forget work on the event loop that can still be cancelled all at once.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <list>
#include <memory>

namespace kavro {

class BackgroundTasks {
 public:
  explicit BackgroundTasks(boost::asio::any_io_executor executor);
  ~BackgroundTasks();

  // Starts the task; nobody waits for it. Its failure, if any, is dropped.
  void spawn(boost::asio::awaitable<void> task);
  // Asks every running task to stop (terminal cancellation).
  void cancel_all();
  // Completes when no task is running any more.
  boost::asio::awaitable<void> wait_all();
  std::size_t running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kavro
