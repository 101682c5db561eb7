#pragma once
// Runs an operating-system command from an argument list (no shell), found by bare name
// through PATH, with its output captured; the caller's coroutine waits without blocking the
// event loop. Cancelling the caller ends the command.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

namespace kavro {

struct CommandResult {
  int exit_status = 0;  // 128 + signal number when a signal ended it
  std::string output;   // standard output, at most the limit
};

// Throws std::system_error when the command cannot be started at all.
boost::asio::awaitable<CommandResult> run_command(const std::vector<std::string>& argv,
                                                  std::size_t output_limit = 256u * 1024 * 1024);

// Ends the commands still running: the server is ending, and none of them outlives it.
void end_running_commands();

// "Command '['ps', '-eo', 'pid,comm,cmd']' returned non-zero exit status 1."
std::string describe_command_failure(const std::vector<std::string>& argv, int exit_status);

// A failed command: its exit status and description.
class CommandFailed : public std::runtime_error {
 public:
  CommandFailed(const std::vector<std::string>& argv, int exit_status)
      : std::runtime_error(describe_command_failure(argv, exit_status)), exit_status(exit_status) {}
  int exit_status;
};

}  // namespace kavro
