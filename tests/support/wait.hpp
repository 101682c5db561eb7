#pragma once
// Waiting for a condition instead of sleeping for a guess: polls until it holds or the deadline
// passes, and says which. Deadlines are generous (sanitizer builds on a busy machine).
#include <chrono>
#include <thread>

namespace kavro::test {

template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace kavro::test
