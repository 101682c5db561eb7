#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/descriptors.hpp"

namespace kavro {

void make_pipe(int ends[2]) {
  // pipe() then close-on-exec: the server starts children from its one thread only, so no
  // fork can come between the two calls.
  if (::pipe(ends) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  for (int i = 0; i < 2; ++i) ::fcntl(ends[i], F_SETFD, FD_CLOEXEC);
}

int descriptor_limit() {
  // OPEN_MAX where the system defines it (macOS), else what the system reports; bounded, since
  // a raised limit can be very large and the loop runs in a child before it executes.
  long n = ::sysconf(_SC_OPEN_MAX);
#ifdef OPEN_MAX
  if (n <= 0) n = OPEN_MAX;
#endif
  if (n <= 0 || n > 65536) n = 65536;
  return static_cast<int>(n);
}

}  // namespace kavro
