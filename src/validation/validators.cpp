#include "validation/validators.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "validation/vocabularies.hpp"
#include "validation/conversions.hpp"
#include "errors/errors.hpp"
#include "text/value_text.hpp"
#include "text/letter_case.hpp"
#include "platform/platform.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

template <class List>
std::string join(const List& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

template <class List>
bool contains(const List& items, std::string_view value) {
  return std::find(items.begin(), items.end(), value) != items.end();
}

// The extension of a final name: from its last dot, unless that dot leads or ends the name.
std::optional<std::string> extension_of(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return name.substr(dot);
}

bool has_suffix(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool has_app_extension(const std::string& name) {
  std::string low = to_lower(name);
  return has_suffix(low, ".wgt") || has_suffix(low, ".html") || has_suffix(low, ".htm");
}

bool is_not_found(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

ValidationResult extension_verdict(const std::string& name, bool exists) {
  if (has_app_extension(name)) return ValidationResult::ok();
  auto ext = extension_of(name);
  if (!exists && !ext) return ValidationResult::ok();
  return ValidationResult::invalid("Invalid file extension: " + ext.value_or("") +
                                   ". Supported extensions: .wgt, .html, .htm");
}

// A failed file-system query, described with the error number's symbolic name so that the
// verdict can tell "no such file" and "not a usable path" apart from other refusals.
struct PathQueryFailure {
  std::string text;
};

std::string errno_name(int ev) {
  switch (ev) {
    case ENOENT: return "ENOENT";
    case ENOTDIR: return "ENOTDIR";
    case EINVAL: return "EINVAL";
    case ENAMETOOLONG: return "ENAMETOOLONG";
    case EACCES: return "EACCES";
    case EPERM: return "EPERM";
    case ELOOP: return "ELOOP";
    case EIO: return "EIO";
    default: return "E" + std::to_string(ev);
  }
}

// By the portable condition where the system's code has one (Windows numbers its own).
PathQueryFailure describe(const std::error_code& ec, const std::string& path) {
  const std::error_condition condition = ec.default_error_condition();
  const bool portable = condition.category() == std::generic_category();
  const int number = portable ? condition.value() : ec.value();
  return {"[Errno " + std::to_string(number) + "] " + errno_name(number) + ": " +
          (portable ? condition.message() : ec.message()) + ": '" + path + "'"};
}

ValidationResult verdict_for_failure(const PathQueryFailure& failure, const std::string& trimmed) {
  if (failure.text.find("ENOENT") != std::string::npos ||
      failure.text.find("FileNotFoundError") != std::string::npos)
    return extension_verdict(fs::path(trimmed).filename().string(), false);
  std::string low = to_lower(failure.text);
  if (low.find("einval") != std::string::npos || low.find("enametoolong") != std::string::npos ||
      low.find("invalid") != std::string::npos)
    return ValidationResult::invalid("Invalid path format: " + failure.text);
  return ValidationResult::ok();
}

// A path as written, less repeated separators and "." components ("a//./b" -> "a/b").
std::string written_form(const std::string& raw) {
  std::string out;
  std::size_t i = 0;
  if (!raw.empty() && raw[0] == '/') out = "/";
  while (i <= raw.size()) {
    std::size_t next = raw.find('/', i);
    if (next == std::string::npos) next = raw.size();
    std::string part = raw.substr(i, next - i);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    i = next + 1;
  }
  return out.empty() ? "." : out;
}

}  // namespace

void require_valid(const ValidationResult& result, const char* fallback) {
  if (!result.valid) throw ValidationError(result.error.value_or(fallback));
}

ValidationResult validate_remote_key(const json& value) {
  if (!value.is_string()) return ValidationResult::invalid("Remote key must be a string");
  const auto& key = value.get_ref<const std::string&>();
  if (!is_supported_remote_key(key))
    return ValidationResult::invalid("Invalid remote key: " + key +
                                     ". Supported keys: " + join(SUPPORTED_REMOTE_KEYS));
  return ValidationResult::ok();
}

ValidationResult validate_duration(const json& value) {
  auto n = to_integer(value);
  if (!n) return ValidationResult::invalid("Duration must be an integer");
  if (*n < kPressDurations.least || *n > kPressDurations.most)
    return ValidationResult::invalid("Duration must be between " + std::to_string(kPressDurations.least) + " and " +
                                     std::to_string(kPressDurations.most) + " milliseconds");
  return ValidationResult::ok();
}

ValidationResult validate_timeout(const json& value) {
  auto n = to_integer(value);
  if (!n) return ValidationResult::invalid("Timeout must be an integer");
  if (*n <= 0) return ValidationResult::invalid("Timeout must be a positive number");
  if (*n > 60000) return ValidationResult::invalid("Timeout cannot exceed 60 seconds");
  return ValidationResult::ok();
}

ValidationResult validate_wait_time(const json& value) {
  auto n = to_integer(value);
  if (!n) return ValidationResult::invalid("Wait time must be an integer");
  if (*n < 0) return ValidationResult::invalid("Wait time cannot be negative");
  if (*n > 60000) return ValidationResult::invalid("Wait time cannot exceed 60 seconds");
  return ValidationResult::ok();
}

ValidationResult validate_scale(const json& value) {
  auto x = to_real(value);
  if (!x) return ValidationResult::invalid("Scale must be a number");
  if (std::find(SUPPORTED_SCALES.begin(), SUPPORTED_SCALES.end(), *x) == SUPPORTED_SCALES.end())
    return ValidationResult::invalid("Invalid scale value: " + format_real(*x) +
                                     ". Valid values: " + scale_list_text());
  return ValidationResult::ok();
}

namespace {

// One of a vocabulary of texts, refused in the words of the vocabulary's own check: "Orientation
// must be a string", "Invalid orientation: sideways. Valid values: portrait, landscape".
template <class List>
ValidationResult one_of_listed(const json& value, const List& listed, const char* noun, const char* valid) {
  if (!value.is_string()) return ValidationResult::invalid(std::string(noun) + " must be a string");
  const auto& text = value.get_ref<const std::string&>();
  if (!contains(listed, text))
    return ValidationResult::invalid("Invalid " + to_lower(noun) + ": " + text + ". " + valid + ": " + join(listed));
  return ValidationResult::ok();
}

}  // namespace

ValidationResult validate_resolution(const json& value) {
  return one_of_listed(value, SUPPORTED_RESOLUTIONS, "Resolution", "Valid values");
}

ValidationResult validate_remote_type(const json& value) {
  return one_of_listed(value, SUPPORTED_REMOTE_TYPES, "Remote type", "Valid types");
}

ValidationResult validate_orientation(const json& value) {
  return one_of_listed(value, ORIENTATIONS, "Orientation", "Valid values");
}

ValidationResult validate_within(const json& value, IntegerRange range, const RangeWords& words) {
  // A whole number as JSON writes one (25, or 25.0): no text, no truth value, no fraction.
  const bool whole = value.is_number_integer() || (value.is_number_float() && std::isfinite(value.get<double>()) &&
                                                   std::trunc(value.get<double>()) == value.get<double>());
  std::optional<long long> n;
  if (whole) n = to_integer(value);
  const std::string bounds = "between " + std::to_string(range.least) + " and " + std::to_string(range.most);
  if (words.one_text) {
    if (!n || *n < range.least || *n > range.most)
      return ValidationResult::invalid(std::string(words.noun) + " must be an integer " + bounds);
    return ValidationResult::ok();
  }
  if (!n) return ValidationResult::invalid(std::string(words.noun) + " must be an integer");
  if (*n < range.least || *n > range.most)
    return ValidationResult::invalid(std::string(words.noun) + " must be " + bounds + words.unit);
  return ValidationResult::ok();
}

ValidationResult validate_choice(const json& value, const json& choices, const char* noun) {
  for (const json& choice : choices)
    if (value == choice) return ValidationResult::ok();
  std::string names;
  for (std::size_t i = 0; i < choices.size(); ++i)
    names += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + value_to_text(choices[i]);
  return ValidationResult::invalid(std::string(noun) + " must be " + names);
}

ValidationResult validate_force_flag(const json& value) {
  if (value.is_boolean()) return ValidationResult::ok();
  if (value.is_string()) {
    static constexpr std::array<std::string_view, 8> kWords = {"true", "1",     "yes", "on",
                                                               "false", "0", "no",  "off"};
    if (contains(kWords, to_lower(value.get_ref<const std::string&>()))) return ValidationResult::ok();
    return ValidationResult::invalid("Force flag must be 'true' or 'false'");
  }
  if (value.is_number_integer()) {
    if (value == 0 || value == 1) return ValidationResult::ok();
    return ValidationResult::invalid("Force flag must be 0 or 1");
  }
  return ValidationResult::invalid("Force flag must be a boolean, 'true'/'false', or 0/1");
}

ValidationResult validate_app_id(const json& value) {
  if (!value.is_string()) return ValidationResult::invalid("Application ID must be a string");
  std::string_view id = trim_space(value.get_ref<const std::string&>());
  if (id.empty()) return ValidationResult::invalid("Application ID cannot be empty");
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto alnum = [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); };
  bool pattern = id.size() >= 2 && alpha(id.front()) && alnum(id.back()) &&
                 std::all_of(id.begin() + 1, id.end() - 1, [&](char c) {
                   return alnum(c) || c == '.' || c == '_' || c == '-';
                 });
  if (!pattern)
    return ValidationResult::invalid(
        "Invalid application ID format. Should use reverse domain name format (e.g., "
        "com.example.app)");
  if (id.size() < 3) return ValidationResult::invalid("Application ID too short. Minimum 3 characters");
  if (id.size() > 100)
    return ValidationResult::invalid("Application ID too long. Maximum 100 characters");
  if (id.find("..") != std::string_view::npos)
    return ValidationResult::invalid("Application ID cannot contain consecutive dots");
  return ValidationResult::ok();
}

namespace {

// Symbolic links resolved as far as the path exists, dangling ones included: a link whose target
// is gone is judged by the target's name ("app.wgt -> gone.zip" is a .zip).
fs::path resolve_as_far_as_it_exists(const fs::path& path, std::error_code& ec) {
  fs::path resolved = fs::weakly_canonical(path, ec);
  for (int hops = 0; !ec && hops < 40; ++hops) {
    const fs::file_status link = fs::symlink_status(resolved, ec);
    if (ec || !fs::is_symlink(link)) {
      if (ec && is_not_found(ec)) ec.clear();
      return resolved;
    }
    const fs::path target = fs::read_symlink(resolved, ec);
    if (ec) return resolved;
    resolved = fs::weakly_canonical(target.is_absolute() ? target : resolved.parent_path() / target, ec);
  }
  return resolved;
}

}  // namespace

ValidationResult validate_app_path(const json& value) {
  if (!value.is_string()) return ValidationResult::invalid("Application path must be a string");
  const auto& raw = value.get_ref<const std::string&>();
  if (is_blank(raw)) return ValidationResult::invalid("Application path cannot be empty");
  const std::string trimmed(trim_space(raw));
  if (trimmed.find('\0') != std::string::npos)
    return verdict_for_failure({"EINVAL: Invalid argument: embedded null byte in path"}, trimmed);
  if (has_control_character(trimmed))
    return ValidationResult::invalid("Application path must not contain control characters (such as a line feed)");

  std::error_code ec;
  fs::path resolved = fs::absolute(trimmed, ec);
  if (!ec) resolved = resolve_as_far_as_it_exists(resolved, ec);
  if (ec) return verdict_for_failure(describe(ec, trimmed), trimmed);

  const std::string name = resolved.filename().string();
  fs::file_status st = fs::status(resolved, ec);
  if (ec && !is_not_found(ec)) return verdict_for_failure(describe(ec, resolved.string()), trimmed);
  if (!fs::exists(st)) return extension_verdict(name, false);
  if (fs::is_regular_file(st)) return extension_verdict(name, true);
  if (fs::is_directory(st)) {
    fs::file_status index = fs::status(resolved / "index.html", ec);
    if (ec && !is_not_found(ec))
      return verdict_for_failure(describe(ec, (resolved / "index.html").string()), trimmed);
    if (fs::is_regular_file(index)) return ValidationResult::ok();
    return ValidationResult::invalid(
        "Invalid application directory. Must contain an index.html file for HTML applications");
  }
  // A device, pipe or socket cannot be an application.
  return ValidationResult::invalid("Invalid application path: " + resolved.string() +
                                   " is neither a file nor a directory");
}

SimulatorFileFault inspect_simulator_file(const std::string& path, bool windows, std::error_code& ec) {
  ec.clear();
  fs::file_status st = fs::status(path, ec);
  if (ec && !is_not_found(ec)) return SimulatorFileFault::Unreadable;
  ec.clear();
  if (!fs::exists(st)) return SimulatorFileFault::Missing;
  if (!fs::is_regular_file(st)) return SimulatorFileFault::NotAFile;
  if (windows) {
    if (!has_suffix(to_lower(fs::path(path).filename().string()), ".exe")) return SimulatorFileFault::NoExeExtension;
  } else if (!has_execute_permission(path)) {
    return SimulatorFileFault::NotExecutable;
  }
  return SimulatorFileFault::None;
}

ValidationResult validate_simulator_path(const json& value) {
  if (!value.is_string())
    return ValidationResult::invalid("Simulator path must be a string or Path object");
  const auto& raw = value.get_ref<const std::string&>();
  const std::string shown = written_form(raw);
  if (raw.find('\0') != std::string::npos)
    return ValidationResult::invalid("Error validating simulator path: embedded null byte");
  std::error_code ec;
  switch (inspect_simulator_file(raw, current_platform() == Platform::Windows, ec)) {
    case SimulatorFileFault::None:
      return ValidationResult::ok();
    case SimulatorFileFault::Unreadable:
      return ValidationResult::invalid("Error validating simulator path: " + describe(ec, raw).text);
    case SimulatorFileFault::Missing:
      return ValidationResult::invalid("Simulator executable not found: " + shown);
    case SimulatorFileFault::NotAFile:
      return ValidationResult::invalid("Simulator path is not a file: " + shown);
    case SimulatorFileFault::NoExeExtension:
      return ValidationResult::invalid("Windows simulator executable must have .exe extension: " + shown);
    case SimulatorFileFault::NotExecutable:
      return ValidationResult::invalid("Simulator executable is not executable: " + shown +
                                       ". Please check file permissions.");
  }
  return ValidationResult::ok();
}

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
