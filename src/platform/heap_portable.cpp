#include "platform/heap.hpp"

namespace kavro {

// macOS's allocator keeps no heap per thread of the kind glibc does.
void share_one_heap_between_threads() {}

}  // namespace kavro
