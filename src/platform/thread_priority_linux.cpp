#include <sys/resource.h>
#include <unistd.h>

#include "platform/thread_priority.hpp"

namespace kavro {

// On Linux a thread has a niceness of its own: its id names it where a process id would.
void run_this_thread_in_the_background() { setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10); }

}  // namespace kavro
