#pragma once
// File descriptors on POSIX systems: everything the server opens is close-on-exec, so that no
// child inherits the server's pipes or sockets.
namespace kavro {

// A pipe whose two ends are close-on-exec. Throws std::system_error.
void make_pipe(int ends[2]);

// A descriptor that becomes readable when the process ends (Linux pidfds), or -1 where the
// system has none; callers then poll.
int open_process_descriptor(long long pid);

// In a child between fork and exec: closes every descriptor from 3 up to `limit` but `keep`.
// Only async-signal-safe calls.
void close_inherited_descriptors(int keep, int limit);

// The highest descriptor number plus one that a process may have (for the loop above).
int descriptor_limit();

}  // namespace kavro
