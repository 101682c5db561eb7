#include <malloc.h>

#include "platform/heap.hpp"

namespace kavro {

void share_one_heap_between_threads() { ::mallopt(M_ARENA_MAX, 1); }

void give_back_free_memory() { ::malloc_trim(0); }

}  // namespace kavro
