#pragma once
// How the C library's heap serves the threads of the process, and how much of it there is.
#include <cstddef>

namespace kavro {

// Picture work allocates buffers of megabytes on a few threads. With one heap for every thread,
// what one picture freed serves the next, whichever thread makes it; glibc otherwise gives each
// thread a heap of its own, and each held on to the largest picture it had made (the resident
// memory rose by half). Called before the picture workers start; elsewhere nothing to do.
void share_one_heap_between_threads();

// Hands the memory the heap holds free back to the system. The heap keeps what large buffers
// freed, for the next ones; after an input of megabytes (which may never come again) that would
// stay with the process.
void give_back_free_memory();

// The process's resident memory in bytes (0 where the system does not say).
std::size_t resident_bytes();

}  // namespace kavro
