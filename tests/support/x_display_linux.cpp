#include "support/x_display.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "support/wait.hpp"

namespace kavro::test {

bool own_display_needed() { return true; }

namespace fs = std::filesystem;

XDisplay::XDisplay(const std::vector<std::string>& more) {
  for (int number = 140; number < 400 && !process_; ++number) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
    std::vector<std::string> args = {":" + std::to_string(number), "-screen", "0", "4200x2200x24", "-nolisten", "tcp"};
    args.insert(args.end(), more.begin(), more.end());
    auto xvfb = std::make_unique<support::ChildProcess>("/usr/bin/Xvfb", support::ChildProcess::Options{.args = args});
    // Up when its socket is there and it still runs: when another test took the number meanwhile,
    // the socket is that test's and this Xvfb ends at once, finding the display taken.
    wait_until([&] { return fs::exists(socket) || xvfb->wait(std::chrono::milliseconds(0)).has_value(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (fs::exists(socket) && !xvfb->wait(std::chrono::milliseconds(0)).has_value()) {
      name_ = ":" + std::to_string(number);
      process_ = std::move(xvfb);
    }
  }
  if (!process_) ADD_FAILURE() << "Xvfb could not be started (scripts/install-deps.sh --tests installs it)";
}

XDisplay::~XDisplay() {
  if (!process_) return;
  process_->signal(SIGCONT);  // a test may have stopped it
  process_->signal(SIGTERM);  // Xvfb removes its socket and lock as it ends
}

}  // namespace kavro::test
