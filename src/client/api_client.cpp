#include "client/api_client.hpp"

#include <cstdlib>

#include "types/value_error.hpp"
#include "util/conversions.hpp"

namespace kavro {

namespace {

// A decimal integer with optional sign and surrounding white space; nothing else.
long long parse_timeout(const std::string& text) {
  auto n = to_integer(json(text));
  if (!n) throw ValueError("invalid literal for int() with base 10: '" + text + "'");
  return *n;
}

}  // namespace

SimulatorConfig SimulatorAPIClient::_get_default_config() {
  const char* url = std::getenv("KAVRO_SIMULATOR_URL");
  const char* timeout = std::getenv("KAVRO_SIMULATOR_TIMEOUT");
  return SimulatorConfig::make(url ? url : kDefaultSimulatorURL,
                               parse_timeout(timeout ? timeout : "5000"));
}

SimulatorAPIClient::SimulatorAPIClient() : SimulatorAPIClient(_get_default_config()) {}

SimulatorAPIClient::SimulatorAPIClient(SimulatorConfig cfg)
    : logger(get_logger("SimulatorAPIClient")), config(std::move(cfg)) {
  logger.info("API Client initialized", {{"base_url", config.base_url}, {"timeout", config.timeout}});
}

SimulatorAPIClient::~SimulatorAPIClient() = default;

void SimulatorAPIClient::update_config(const json& values) {
  if (values.is_object()) {
    if (auto it = values.find("base_url"); it != values.end() && it->is_string())
      config.base_url = it->get<std::string>();
    if (auto it = values.find("timeout"); it != values.end() && it->is_number())
      config.timeout = it->get<long long>();
  }
  logger.info("API client configuration updated", values.is_object() ? values : json::object());
}

}  // namespace kavro
