#pragma once
// Starting a child process on POSIX systems: given standard streams only (no other descriptor
// of the server), and a failed exec reported to the caller instead of a child that exits 127.
#include <string>
#include <vector>

namespace kavro {

struct SpawnPlan {
  std::vector<std::string> argv;  // argv[0] with a slash is run as is, else found through PATH
  int stdin_fd = -1;              // -1: the null device
  int stdout_fd = -1;
  int stderr_fd = -1;
  bool new_session = false;  // off the server's process group and terminal
};

// The child's process id. Throws std::system_error with the system's error number when the
// program cannot be found or executed (the child, if any, has then been collected).
long long spawn_child(const SpawnPlan& plan);

}  // namespace kavro
