/*
 * Builds a configuration only after checking that the URL starts with a lower-case http or https
 * scheme and the timeout is positive.
 */
#include "client/simulator_config.hpp"

#include "errors/value_error.hpp"

namespace kavro {

SimulatorConfig SimulatorConfig::make(std::string base_url, long long timeout) {
  if (base_url.rfind("http://", 0) != 0 && base_url.rfind("https://", 0) != 0)
    throw ValueError("base_url must start with http:// or https://");
  if (timeout <= 0) throw ValueError("timeout must be positive");
  return SimulatorConfig{std::move(base_url), timeout};
}

}  // namespace kavro
