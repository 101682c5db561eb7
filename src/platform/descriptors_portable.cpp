// The portable POSIX path (macOS, and Linux builds that ask for it): no pidfds, and a loop
// over the descriptor table.
#include <unistd.h>

#include "platform/descriptors.hpp"

namespace kavro {

int open_process_descriptor(long long) { return -1; }

void close_inherited_descriptors(int keep, int limit) {
  for (int fd = 3; fd < limit; ++fd)
    if (fd != keep) ::close(fd);
}

}  // namespace kavro
