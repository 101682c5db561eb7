#pragma once
// The workers that look at, open, read and write the files a client names or could swap (a
// save_to, a recording read back): never on the event loop, and not on the picture workers, so
// that a file system that stalls holds the requests that touched it and nothing else.
#include "workers/worker_pool.hpp"

namespace kavro {

inline constexpr int kFileWorkers = 4;
inline constexpr int kFileWorkInProgress = 16;
// The server's end does not wait long for a file system that does not answer.
inline constexpr std::chrono::milliseconds kFileWorkStopBound{200};

class FileWorkers : public WorkerPool {
 public:
  FileWorkers() : WorkerPool(kFileWorkers, kFileWorkInProgress, kFileWorkStopBound) {}
};

}  // namespace kavro
