#include <pthread.h>
#include <sched.h>

#include "platform/thread_priority.hpp"

namespace kavro {

// The lowest priority of the ordinary policy (macOS gives it a range; where the range is one value,
// as on Linux, nothing changes).
void run_this_thread_in_the_background() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_OTHER);
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

}  // namespace kavro
