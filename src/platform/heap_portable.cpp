#include "platform/heap.hpp"

namespace kavro {

// macOS's allocator keeps no heap per thread of the kind glibc does.
void share_one_heap_between_threads() {}

// macOS's allocator returns large blocks to the system as they are freed.
void give_back_free_memory() {}

}  // namespace kavro
