// Linux shortcuts: pidfds to await a child, close_range to clear a child's descriptors.
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/descriptors.hpp"

namespace kavro {

int open_process_descriptor(long long pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
  (void)pid;
  return -1;
#endif
}

void close_inherited_descriptors(int keep, int limit) {
#ifdef SYS_close_range
  const unsigned last = ~0u;
  // The kept descriptor splits the range: keep 7 closes 3 to 6, then 8 and up. With keep 3 the
  // lower range would be empty, which the system call rejects, so it is skipped.
  const bool closed = keep < 3 ? ::syscall(SYS_close_range, 3u, last, 0u) == 0
                               : (keep == 3 || ::syscall(SYS_close_range, 3u, unsigned(keep - 1), 0u) == 0) &&
                                     ::syscall(SYS_close_range, unsigned(keep + 1), last, 0u) == 0;
  if (closed) return;
#endif
  // Also reached when the kernel refuses close_range.
  for (int fd = 3; fd < limit; ++fd)
    if (fd != keep) ::close(fd);
}

}  // namespace kavro
