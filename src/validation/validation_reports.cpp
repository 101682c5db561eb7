// What is offered beside the checks: the description of an application type, several verdicts in
// one text, and several checks run in one go.
#include "validation/validators.hpp"

namespace kavro {

std::string get_app_type_description(const json& app_type) {
  if (app_type == "wgt") return "Kavro Web Application Package (.wgt) - Packaged Kavro web application";
  if (app_type == "html") return "HTML Application - Unpackaged web application directory";
  return "Unknown application type";
}

std::string format_validation_errors(const std::vector<ValidationResult>& results) {
  std::string out;
  for (const auto& r : results) {
    if (r.valid || !r.error) continue;
    if (!out.empty()) out += '\n';
    out += "- " + *r.error;
  }
  return out.empty() ? "No validation errors" : out;
}

std::vector<std::pair<std::string, ValidationResult>> validate_multiple(
    const std::vector<NamedCheck>& checks) {
  std::vector<std::pair<std::string, ValidationResult>> out;
  out.reserve(checks.size());
  for (const auto& check : checks) out.emplace_back(check.name, check.validator(check.value));
  return out;
}

}  // namespace kavro
