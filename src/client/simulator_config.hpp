#pragma once
// How to reach the simulator's REST API.
#include <string>

namespace kavro {

inline constexpr const char* kDefaultSimulatorURL = "http://localhost:38888";
inline constexpr long long kDefaultTimeoutMs = 5000;

struct SimulatorConfig {
  std::string base_url = kDefaultSimulatorURL;
  long long timeout = kDefaultTimeoutMs;  // overall limit of one request, milliseconds

  // Builds a checked record; throws ValueError for a malformed value.
  static SimulatorConfig make(std::string base_url, long long timeout);
};

}  // namespace kavro
