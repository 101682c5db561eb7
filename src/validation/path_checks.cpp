// The checks of paths: an application to install (a package or a folder with its page) and the
// simulator's executable, judged by what the file system says of them.
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/platform.hpp"
#include "text/letter_case.hpp"
#include "validation/conversions.hpp"
#include "validation/validators.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

// The extension of a final name: from its last dot, unless that dot leads or ends the name.
std::optional<std::string> extension_of(const std::string& name) {
  auto dot = name.rfind('.');
  // npos is tested before dot + 1 is used, since npos + 1 wraps to 0. "pack.tar.gz" gives ".gz";
  // ".profile" and "name." give nothing.
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return name.substr(dot);
}

bool has_suffix(std::string_view text, std::string_view suffix) {
  // The length is tested first because the subtraction is unsigned: a text shorter than the suffix
  // would give a huge position and make substr throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool has_app_extension(const std::string& name) {
  std::string low = to_lower(name);
  return has_suffix(low, ".wgt") || has_suffix(low, ".html") || has_suffix(low, ".htm");
}

bool is_not_found(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// `exists` matters only for a name without an extension: a missing "game" passes, while an
// existing file "game" is refused with an empty extension in the text. "game.zip" is refused
// either way.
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
  // The symbolic name must stay in this text, because verdict_for_failure decides by searching for
  // it. On Linux a missing "a.wgt" reads "[Errno 2] ENOENT: No such file or directory: 'a.wgt'".
  return {"[Errno " + std::to_string(number) + "] " + errno_name(number) + ": " +
          (portable ? condition.message() : ec.message()) + ": '" + path + "'"};
}

// Sorts a failure by the words in its text. ENOENT means a missing path, judged by the extension
// of the name as typed; an invalid or overlong path is refused; other failures, such as EACCES,
// give ok, so a path that cannot be examined is not refused here.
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
  // The bound is inclusive because i equals the size after a trailing slash: the last part is then
  // empty and skipped, and i = size + 1 ends the loop. "/a/" gives "/a"; ".." is kept as written.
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

// Symbolic links resolved as far as the path exists, dangling ones included: a link whose target
// is gone is judged by the target's name ("app.wgt -> gone.zip" is a .zip).
fs::path resolve_as_far_as_it_exists(const fs::path& path, std::error_code& ec) {
  fs::path resolved = fs::weakly_canonical(path, ec);
  // Each turn follows one link that weakly_canonical left in place because its target is missing.
  // The cap ends a chain that keeps leading to further links.
  for (int hops = 0; !ec && hops < 40; ++hops) {
    const fs::file_status link = fs::symlink_status(resolved, ec);
    if (ec || !fs::is_symlink(link)) {
      // Finding nothing at the path is a normal end of the walk. Left set, the error would send
      // validate_app_path down its failure route.
      if (ec && is_not_found(ec)) ec.clear();
      return resolved;
    }
    const fs::path target = fs::read_symlink(resolved, ec);
    if (ec) return resolved;
    // A relative target counts from the folder holding the link, not from the working directory:
    // "/apps/app.wgt" pointing to "../old/gone.zip" leads to "/old/gone.zip".
    resolved = fs::weakly_canonical(target.is_absolute() ? target : resolved.parent_path() / target, ec);
  }
  return resolved;
}

}  // namespace

// Checks of the text come first, then the path is resolved and judged by what stands there: a file
// or a missing path by its extension, a folder by its index.html. A missing path can pass, so ok
// does not mean that the application exists.
ValidationResult validate_app_path(const json& value) {
  if (!value.is_string()) return ValidationResult::invalid("Application path must be a string");
  const auto& raw = value.get_ref<const std::string&>();
  if (is_blank(raw)) return ValidationResult::invalid("Application path cannot be empty");
  const std::string trimmed(trim_space(raw));
  // NUL is itself a control character, so this test has to precede the next one to give its own
  // text. The "EINVAL" in that text leads verdict_for_failure to answer "Invalid path format".
  if (trimmed.find('\0') != std::string::npos)
    return verdict_for_failure({"EINVAL: Invalid argument: embedded null byte in path"}, trimmed);
  if (has_control_character(trimmed))
    return ValidationResult::invalid("Application path must not contain control characters (such as a line feed)");

  std::error_code ec;
  fs::path resolved = fs::absolute(trimmed, ec);
  if (!ec) resolved = resolve_as_far_as_it_exists(resolved, ec);
  if (ec) return verdict_for_failure(describe(ec, trimmed), trimmed);

  // The name is taken after links are resolved, so a link "app" to "game.zip" is refused as a
  // .zip.
  const std::string name = resolved.filename().string();
  fs::file_status st = fs::status(resolved, ec);
  if (ec && !is_not_found(ec)) return verdict_for_failure(describe(ec, resolved.string()), trimmed);
  if (!fs::exists(st)) return extension_verdict(name, false);
  if (fs::is_regular_file(st)) return extension_verdict(name, true);
  if (fs::is_directory(st)) {
    // A missing index.html is not a failed query: its status is simply not a regular file, and the
    // folder is refused below.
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

// The tests build on each other: readable, present, a regular file, then the rule for the platform
// the caller names. `ec` is set on return only for Unreadable, as a not-found code is cleared
// before Missing is returned.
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
  // The system reads a path up to its first NUL, so a text holding one would have a shorter path
  // examined in its place.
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

}  // namespace kavro
