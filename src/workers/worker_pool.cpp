#include "workers/worker_pool.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "workers/loop_event.hpp"
#include "platform/heap.hpp"

namespace kavro {

namespace asio = boost::asio;

namespace {

// A caller on its event loop, waiting for a place in the bound or for its job. It lives on its
// loop: the workers hold it weakly, and wake it by posting to that loop while its owner is there.
struct Waiter {
  explicit Waiter(const asio::any_io_executor& loop) : loop(loop), event(loop) {}
  asio::any_io_executor loop;
  LoopEvent event;
  bool done = false;        // the job came back (set on the loop)
  bool granted = false;     // a place was given to it (guarded by the state's mutex)
};

struct Task {
  std::function<void()> work;
  std::atomic<bool> abandoned{false};
  std::weak_ptr<Waiter> waiter;
};

void wake(std::shared_ptr<Waiter> waiter) {
  const asio::any_io_executor loop = waiter->loop;
  asio::post(loop, [waiter = std::move(waiter)] {
    waiter->done = true;
    waiter->event.set();
  });
}

}  // namespace

struct WorkerPool::State {
  explicit State(int places) : free_places(places) {}

  std::mutex mutex;
  std::condition_variable has_task;  // for the workers: a task, or the end
  std::condition_variable idle;      // for the owner's end: no task under way
  std::deque<std::shared_ptr<Task>> tasks;
  int running = 0;
  bool accepting = true;  // false once the owner goes
  bool open = true;       // whether a loop may still be told anything
  bool stopping = false;  // the threads end
  int free_places;
  // For a place, oldest first; a caller that stops waiting takes itself out (on its loop, where
  // it is let go of).
  std::deque<std::shared_ptr<Waiter>> waiting;

  // A place is free again: the oldest caller waiting gets it. Under the mutex.
  void give_back_place() {
    if (waiting.empty()) {
      ++free_places;
      return;
    }
    std::shared_ptr<Waiter> next = std::move(waiting.front());
    waiting.pop_front();
    next->granted = true;
    if (open) wake(std::move(next));
  }

  static void work(const std::shared_ptr<State>& state) {
    for (;;) {
      std::shared_ptr<Task> task;
      {
        std::unique_lock lock(state->mutex);
        state->has_task.wait(lock, [&] { return !state->tasks.empty() || state->stopping; });
        if (state->tasks.empty()) return;
        task = std::move(state->tasks.front());
        state->tasks.pop_front();
        ++state->running;
      }
      if (!task->abandoned.load()) task->work();
      task->work = nullptr;  // what the work holds is let go of here
      std::lock_guard lock(state->mutex);
      --state->running;
      state->give_back_place();
      if (state->open)
        if (std::shared_ptr<Waiter> waiter = task->waiter.lock()) wake(std::move(waiter));
      if (state->running == 0) state->idle.notify_all();
    }
  }
};

WorkerPool::WorkerPool(int threads, int in_progress, std::chrono::milliseconds stop_bound)
    : state_(std::make_shared<State>(in_progress)), thread_count_(threads), stop_bound_(stop_bound) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(state_->mutex);
  state_->accepting = false;
  state_->tasks.clear();  // never begun: never run
  const bool finished = state_->idle.wait_for(lock, stop_bound_, [this] { return state_->running == 0; });
  // From here on no worker tells a loop anything: the loops may go once this object has.
  state_->open = false;
  state_->waiting.clear();
  state_->stopping = true;
  lock.unlock();
  state_->has_task.notify_all();
  for (std::thread& thread : threads_) {
    if (finished) thread.join();
    else thread.detach();  // one of them is held by its job; the state stays with them
  }
}

asio::awaitable<void> WorkerPool::run(std::function<void()> job, std::optional<std::chrono::milliseconds> bound) {
  const std::shared_ptr<State> state = state_;
  const asio::any_io_executor loop = co_await asio::this_coro::executor;

  // A place in the bound first.
  auto place = std::make_shared<Waiter>(loop);
  bool granted = false;
  {
    std::lock_guard lock(state->mutex);
    if (state->free_places > 0) {
      --state->free_places;
      granted = place->granted = true;
    } else {
      state->waiting.push_back(place);
    }
  }
  if (!granted) {
    std::exception_ptr cancelled;
    try {
      co_await place->event.wait();
    } catch (...) {
      cancelled = std::current_exception();
    }
    if (cancelled) {
      std::lock_guard lock(state->mutex);
      if (place->granted) state->give_back_place();  // given just as the caller went away: pass it on
      else std::erase(state->waiting, place);
      std::rethrow_exception(cancelled);
    }
  }

  // Then the job.
  auto waiter = std::make_shared<Waiter>(loop);
  auto task = std::make_shared<Task>();
  task->work = std::move(job);
  task->waiter = waiter;
  {
    std::lock_guard lock(state->mutex);
    if (!state->accepting) {
      state->give_back_place();
      throw std::runtime_error("the workers have stopped");
    }
    state->tasks.push_back(task);
    while (static_cast<int>(threads_.size()) < thread_count_) {
      if (threads_.empty()) share_one_heap_between_threads();
      threads_.emplace_back([state] { State::work(state); });
    }
  }
  state->has_task.notify_one();

  std::optional<asio::steady_timer> limit;
  bool timed_out = false;
  if (bound) {
    limit.emplace(loop, *bound);
    limit->async_wait([waiter, &timed_out](const boost::system::error_code& ec) {
      if (ec || waiter->done) return;
      timed_out = true;
      waiter->event.set();
    });
  }
  try {
    co_await waiter->event.wait();
  } catch (...) {
    task->abandoned = true;
    throw;
  }
  if (limit) limit->cancel();
  if (!waiter->done && timed_out) {
    task->abandoned = true;
    throw WorkTimedOut("work did not come back within its bound");
  }
}

}  // namespace kavro
