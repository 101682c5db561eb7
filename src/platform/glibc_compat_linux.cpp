// The release executable links the C++ runtime in. That runtime was built against a newer C
// library than the oldest systems the server supports (Ubuntu 22.04 has glibc 2.35), and its
// std::random_device (session ids, the pictures' fingerprints) would make the executable require
// glibc 2.36 for arc4random alone. The link redirects that one reference here (-Wl,--wrap=arc4random).
#include <sys/random.h>

#include <cstdint>

extern "C" std::uint32_t __wrap_arc4random() {
  std::uint32_t value = 0;
  while (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
  }
  return value;
}
