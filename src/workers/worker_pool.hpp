#pragma once
// Work that blocks or takes long (making a picture, reading a file a client named) runs on a few
// threads beside the event loop, so that no call and no other client waits behind it. A pool is
// an object with an owner: made where serving starts, handed to what needs it, and stopped when
// it goes.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kavro {

// A job that did not come back within the bound its caller gave. The job goes on, holding its
// place, and its result is dropped.
class WorkTimedOut : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WorkerPool {
 public:
  // `threads` (started with the first job); at most `in_progress` jobs queued or running at once
  // (a further one waits its turn, so that a burst of requests cannot grow memory with work in
  // progress); how long the owner's end waits for jobs under way.
  WorkerPool(int threads, int in_progress, std::chrono::milliseconds stop_bound);
  // Takes no more jobs, drops those not begun, waits up to the stop bound for those under way,
  // and cuts the way back to the loops their callers were on (which may go next). A thread that
  // a job still holds after the bound (a display or a file system that never answers) is left to
  // end with the process.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on a worker and completes once it has run. Cancelling the caller ends the wait at
  // once: a job that has not begun by then never runs, and one under way finishes on its own. With
  // a bound, a job that has not come back by then leaves its caller with WorkTimedOut.
  boost::asio::awaitable<void> run(std::function<void()> job,
                                   std::optional<std::chrono::milliseconds> bound = std::nullopt);

  // What `work` returns, made on a worker; its failure is rethrown here. (Callers name the work
  // before they await it: g++ 12 mishandles temporaries that live across a co_await.)
  template <class Work>
  boost::asio::awaitable<std::invoke_result_t<Work&>> on_worker(
      const Work& work, std::optional<std::chrono::milliseconds> bound = std::nullopt) {
    using Result = std::invoke_result_t<Work&>;
    struct Outcome {
      std::optional<Result> value;
      std::exception_ptr failure;
    };
    auto outcome = std::make_shared<Outcome>();
    auto shared_work = std::make_shared<Work>(work);
    std::function<void()> job = [outcome, shared_work] {
      try {
        outcome->value.emplace((*shared_work)());
      } catch (...) {
        outcome->failure = std::current_exception();
      }
    };
    co_await run(std::move(job), bound);
    if (outcome->failure) std::rethrow_exception(outcome->failure);
    co_return std::move(*outcome->value);
  }

  // Shared with the threads, which may outlive this object (see the destructor).
  struct State;

 private:
  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;  // started with the first job
  int thread_count_;
  std::chrono::milliseconds stop_bound_;
};

}  // namespace kavro
