#pragma once
// Picture work (a capture where it blocks, scaling, encoding) runs on a small pool of threads
// beside the event loop, so that no call and no other client waits behind a picture. The pool is
// made with the first picture.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kavro {

// Threads of the pool (machines here have two cores, and the event loop needs one now and then).
inline constexpr int kPictureWorkers = 2;
// Jobs queued or running at once; a further one waits its turn, so that a burst of requests
// cannot grow memory with pictures in progress.
inline constexpr int kPicturesInProgress = 4;

// Runs `job` on a picture worker and completes once it has run. Cancelling the caller ends the
// wait at once: a job that has not started by then never runs, and one already running finishes
// on its own (holding its place in the bound until it does), its result dropped.
boost::asio::awaitable<void> run_on_picture_worker(const std::function<void()>& job);

// Waits, at most `bound`, until no worker holds a job any more; whether none does. The process
// calls it before its event loop goes: a job still running would hand its result to a loop that
// is gone.
bool finish_picture_work(std::chrono::milliseconds bound);

// What `work` returns, made on a picture worker; its failure is rethrown here. (Callers name the
// work before they await it: g++ 12 mishandles temporaries that live across a co_await.)
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> on_picture_worker(const Work& work) {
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
  co_await run_on_picture_worker(job);
  if (outcome->failure) std::rethrow_exception(outcome->failure);
  co_return std::move(*outcome->value);
}

}  // namespace kavro
