#include "platform/heap.hpp"

namespace kavro {

// The process heap serves every thread already.
void share_one_heap_between_threads() {}

// Large blocks are the system's own allocations, returned as they are freed.
void give_back_free_memory() {}

}  // namespace kavro
