#include "platform/heap.hpp"

namespace kavro {

// macOS's allocator keeps no heap per thread of the kind glibc does.
void share_one_heap_between_threads() {}

// macOS's allocator returns large blocks to the system as they are freed.
void give_back_free_memory() {}

// (What the process holds now is the system's own interface's to say, which this path leaves out.)
std::size_t resident_bytes() { return 0; }

}  // namespace kavro
