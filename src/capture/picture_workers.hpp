#pragma once
// The workers that make pictures (a capture where it blocks, scaling, encoding): machines here
// have two cores, and the event loop needs one now and then.
#include "workers/worker_pool.hpp"

namespace kavro {

inline constexpr int kPictureWorkers = 2;
// Jobs queued or running at once.
inline constexpr int kPicturesInProgress = 4;
// How long the owner's end waits for pictures under way.
inline constexpr std::chrono::milliseconds kPictureWorkStopBound{1000};

class PictureWorkers : public WorkerPool {
 public:
  explicit PictureWorkers(int threads = kPictureWorkers, int in_progress = kPicturesInProgress)
      : WorkerPool(threads, in_progress, kPictureWorkStopBound) {}
};

}  // namespace kavro
