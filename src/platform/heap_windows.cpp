#include "platform/heap.hpp"

namespace kavro {

// The process heap serves every thread already.
void share_one_heap_between_threads() {}

}  // namespace kavro
