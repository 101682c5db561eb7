// One input = a JSON value (or, when it is not JSON, a text): every validator judges it.
#include <cstdint>

#include "validation/validators.hpp"
#include "text/value_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kavro::json value(kavro::json::value_t::discarded);
  if (kavro::json_nesting_within(text)) value = kavro::json::parse(text, nullptr, false);
  if (value.is_discarded()) value = text;
  using kavro::ValidationResult;
  for (auto* validate : {kavro::validate_remote_key, kavro::validate_duration, kavro::validate_timeout,
                         kavro::validate_wait_time, kavro::validate_scale, kavro::validate_resolution,
                         kavro::validate_remote_type, kavro::validate_orientation, kavro::validate_force_flag,
                         kavro::validate_app_id, kavro::validate_app_path, kavro::validate_simulator_path}) {
    ValidationResult r = validate(value);
    if (r.valid == r.error.has_value()) __builtin_trap();  // every refusal carries a text
  }
  (void)kavro::value_to_text(value);
  (void)kavro::get_app_type_description(value);
  return 0;
}
