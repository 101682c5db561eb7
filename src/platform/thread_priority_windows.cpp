/*
 * Puts the calling thread at below-normal priority within its process's class.
 */
#include <windows.h>

#include "platform/thread_priority.hpp"

namespace kavro {

void run_this_thread_in_the_background() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace kavro
