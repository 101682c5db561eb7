#include "capture/picture_workers.hpp"

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "capture/loop_event.hpp"
#include "platform/heap.hpp"

namespace kavro {

namespace asio = boost::asio;

namespace {

// Made with the first picture and never destroyed: a worker stuck in a window that does not
// paint must not hold up the end of the process.
asio::thread_pool& workers() {
  static asio::thread_pool* const pool = [] {
    share_one_heap_between_threads();
    return new asio::thread_pool(kPictureWorkers);
  }();
  return *pool;
}

// The places of the bound. Several event loops may take pictures (tests run some), so it is
// guarded; a waiter is woken on its own loop.
class Places {
 public:
  struct Waiter {
    explicit Waiter(const asio::any_io_executor& loop) : loop(loop), granted_event(loop) {}
    asio::any_io_executor loop;
    LoopEvent granted_event;
    bool granted = false;    // guarded by the mutex
    bool abandoned = false;  // guarded by the mutex
  };

  asio::awaitable<void> take() {
    const auto loop = co_await asio::this_coro::executor;
    std::shared_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      if (free_ > 0) {
        --free_;
        co_return;
      }
      waiter = std::make_shared<Waiter>(loop);
      waiting_.push_back(waiter);
    }
    std::exception_ptr cancelled;
    try {
      co_await waiter->granted_event.wait();
      co_return;
    } catch (...) {
      cancelled = std::current_exception();
    }
    bool granted;
    {
      std::lock_guard lock(mutex_);
      granted = waiter->granted;
      waiter->abandoned = true;
    }
    if (granted) give_back();  // granted just as the caller went away: pass the place on
    std::rethrow_exception(cancelled);
  }

  // From any thread.
  void give_back() {
    std::shared_ptr<Waiter> next;
    {
      std::lock_guard lock(mutex_);
      while (!waiting_.empty() && !next) {
        auto front = std::move(waiting_.front());
        waiting_.pop_front();
        if (!front->abandoned) next = std::move(front);
      }
      if (!next) {
        ++free_;
        return;
      }
      next->granted = true;
    }
    asio::post(next->loop, [next] { next->granted_event.set(); });
  }

 private:
  std::mutex mutex_;
  int free_ = kPicturesInProgress;
  std::deque<std::shared_ptr<Waiter>> waiting_;
};

Places& places() {
  static Places* const bound = new Places();  // used by workers until the very end
  return *bound;
}

// The jobs a worker has not let go of yet (each holds its caller's loop).
class Outstanding {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) none_.notify_all();
  }
  bool wait_for_none(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return none_.wait_for(lock, bound, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable none_;
  int count_ = 0;
};

Outstanding& outstanding() {
  static Outstanding* const jobs = new Outstanding();
  return *jobs;
}

struct Job {
  Job(const asio::any_io_executor& loop, std::function<void()> work)
      : work(std::move(work)), loop(asio::prefer(loop, asio::execution::outstanding_work.tracked)), done(loop) {}
  std::function<void()> work;
  std::atomic<bool> abandoned{false};
  // The caller's loop, kept running until the job has come back to it (even when the caller has
  // gone): the loop outlives every job it sent.
  asio::any_io_executor loop;
  LoopEvent done;
};

}  // namespace

asio::awaitable<void> run_on_picture_worker(const std::function<void()>& work) {
  const auto loop = co_await asio::this_coro::executor;
  co_await places().take();
  auto job = std::make_shared<Job>(loop, work);
  outstanding().add();
  asio::post(workers(), [job]() mutable {
    if (!job->abandoned.load()) job->work();
    job->work = nullptr;  // what the work holds is let go of here, not on the loop
    places().give_back();
    {
      // The job goes back whole: it is let go of on its loop (where its event lives), and this
      // copy of the loop keeps the loop running until the post is done.
      const asio::any_io_executor home = job->loop;
      asio::post(home, [job = std::move(job)] {
        job->done.set();
        job->loop = {};  // the loop may end once nothing else keeps it
      });
    }
    outstanding().done();
  });
  try {
    co_await job->done.wait();
  } catch (...) {
    job->abandoned = true;
    throw;
  }
}

bool finish_picture_work(std::chrono::milliseconds bound) { return outstanding().wait_for_none(bound); }

}  // namespace kavro
