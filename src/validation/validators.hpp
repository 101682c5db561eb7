#pragma once
// Validators of tool arguments: any JSON value in, a verdict out; they never throw.
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "json.hpp"
#include "validation/integer_range.hpp"

namespace kavro {

struct ValidationResult {
  bool valid = true;
  std::optional<std::string> error;

  static ValidationResult ok() { return {}; }
  static ValidationResult invalid(std::string text) { return {false, std::move(text)}; }
};

ValidationResult validate_remote_key(const json& value);
ValidationResult validate_duration(const json& value);
ValidationResult validate_timeout(const json& value);
ValidationResult validate_wait_time(const json& value);
ValidationResult validate_scale(const json& value);
ValidationResult validate_resolution(const json& value);
ValidationResult validate_remote_type(const json& value);
ValidationResult validate_orientation(const json& value);
ValidationResult validate_force_flag(const json& value);
ValidationResult validate_app_id(const json& value);
ValidationResult validate_app_path(const json& value);
ValidationResult validate_simulator_path(const json& value);

// What keeps a file from being the simulator's executable, for the two path checks (this
// validator's and the process manager's, each with texts of its own). Unreadable sets `ec`.
enum class SimulatorFileFault { None, Unreadable, Missing, NotAFile, NoExeExtension, NotExecutable };
SimulatorFileFault inspect_simulator_file(const std::string& path, bool windows, std::error_code& ec);

std::string get_app_type_description(const json& app_type);
std::string format_validation_errors(const std::vector<ValidationResult>& results);

using Validator = std::function<ValidationResult(const json&)>;
struct NamedCheck {
  std::string name;
  json value;
  Validator validator;
};
std::vector<std::pair<std::string, ValidationResult>> validate_multiple(
    const std::vector<NamedCheck>& checks);

// A whole number (as to_integer takes it) within the range, or the refusal in the field's words.
ValidationResult validate_within(const json& value, IntegerRange range, const RangeWords& words);

// One of the choices (compared as JSON values), or "<noun> must be a, b or c".
ValidationResult validate_choice(const json& value, const json& choices, const char* noun);

// Raises ValidationError with the result's text, or the fallback when it has none.
void require_valid(const ValidationResult& result, const char* fallback);

}  // namespace kavro
