#pragma once
// The one client of the simulator's REST API.
#include <memory>

#include "types/json.hpp"
#include "types/simulator_config.hpp"
#include "util/logger.hpp"

namespace kavro {

class SimulatorAPIClient {
 public:
  // Without a configuration, reads KAVRO_SIMULATOR_URL and KAVRO_SIMULATOR_TIMEOUT;
  // a malformed value throws ValueError.
  SimulatorAPIClient();
  explicit SimulatorAPIClient(SimulatorConfig config);
  ~SimulatorAPIClient();

  static SimulatorConfig _get_default_config();

  const std::string& get_base_url() const { return config.base_url; }
  void update_config(const json& values);

  Logger& logger;
  SimulatorConfig config;
};

}  // namespace kavro
