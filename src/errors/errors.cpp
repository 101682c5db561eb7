/*
 * Turns captured exceptions into text by rethrowing them and letting the order of the catch
 * clauses choose the wording. format_error_for_response gives a prefixed message by category,
 * error_text the bare message and error_type_name the kind. Operating-system failures from the
 * standard library and from Boost are first reduced to one portable form, so a single set of rules
 * words both. ErrorReporter works the other way: it builds typed exceptions and returns them
 * without throwing.
 */
#include "errors/errors.hpp"
#include "text/letter_case.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <filesystem>
#include <memory>
#include <system_error>
#include <typeinfo>

namespace kavro {

SimulatorError::SimulatorError(const std::string& message, json details)
    : std::runtime_error(message), message_(message), details_(std::move(details)) {}

namespace {

template <std::size_t N>
bool contains_any(const std::string& text, const std::array<const char*, N>& needles) {
  // Only the text is lowered, so the needles must be written in lower case. "Connection Refused by
  // host" matches "connection refused".
  const std::string low = to_lower(text);
  return std::any_of(needles.begin(), needles.end(),
                     [&](const char* n) { return low.find(n) != std::string::npos; });
}

// "connection timeout" also contains "timeout" from the next list, so such a text satisfies both
// tests and the order in which a caller asks decides the outcome.
constexpr std::array<const char*, 8> kNetworkTexts = {
    "connection refused",     "connection reset",       "connection timeout",
    "name or service not known", "no route to host",    "network is unreachable",
    "connection aborted",     "temporary failure"};
constexpr std::array<const char*, 3> kTimeoutTexts = {"timeout", "timed out", "deadline exceeded"};

// An operating-system failure as a portable condition (a POSIX error number) where the system's
// code has one: Windows reports its own numbers, which mean the same failures.
struct OsFailure {
  int condition;        // a std::errc value, or 0 when the code has no portable meaning
  std::string message;  // the condition's description, else the system's own
};

// The generic category is a parameter because the standard library and Boost each have their own
// category type; the rest of the logic is shared.
template <class Code>
OsFailure os_failure(const Code& code, const auto& generic) {
  const auto condition = code.default_error_condition();
  // A code without a portable equivalent keeps its own category in the condition. It then gets
  // condition 0, which matches none of the special cases in os_failure_text.
  if (condition.category() == generic) return {condition.value(), condition.message()};
  return {0, code.message()};
}

OsFailure os_failure(const std::error_code& code) { return os_failure(code, std::generic_category()); }
OsFailure os_failure(const boost::system::error_code& code) {
  return os_failure(code, boost::system::generic_category());
}

// Picks the wording by condition and falls back to "System Error". The path is used only for a
// missing file; callers without one pass has_path as false, and the exception's own text takes its
// place.
std::optional<std::string> os_failure_text(const OsFailure& failure, const std::string& path, bool has_path,
                                           const std::string& what) {
  if (failure.condition == static_cast<int>(std::errc::timed_out))
    return "Timeout Error: Operation timed out. Please try again.";
  if (failure.condition == static_cast<int>(std::errc::no_such_file_or_directory))
    return "File Not Found: " + (has_path ? path : what);
  if (failure.condition == static_cast<int>(std::errc::permission_denied) ||
      failure.condition == static_cast<int>(std::errc::operation_not_permitted))
    return "Permission Error: " + failure.message;
  return "System Error: " + failure.message;
}

bool is_os_category(const std::error_category& cat) {
  return cat == std::generic_category() || cat == std::system_category();
}

}  // namespace

bool is_network_error(const std::string& text) { return contains_any(text, kNetworkTexts); }
bool is_timeout_error(const std::string& text) { return contains_any(text, kTimeoutTexts); }
// Exceptions are judged by their text alone, not their type. A null pointer has empty text and so
// gives false.
bool is_network_error(std::exception_ptr error) { return is_network_error(error_text(error)); }
bool is_timeout_error(std::exception_ptr error) { return is_timeout_error(error_text(error)); }

std::string error_text(std::exception_ptr error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

std::string error_type_name(std::exception_ptr error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const SimulatorError& e) {
    // The kinds named by hand come back without a namespace, while the demangled fallback includes
    // it, as in "std::runtime_error".
    return e.kind();
  } catch (const ValueError&) {
    return "ValueError";
  } catch (const LookupError&) {
    return "LookupError";
  } catch (const std::exception& e) {
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, hence free as the deleter. The returned string
    // is built before that buffer is released, and a failed demangling yields the raw type name.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? name.get() : typeid(e).name();
  } catch (...) {
    return "unknown";
  }
}

// Clauses are tried from top to bottom, so a base class placed higher would take the exceptions of
// its derived classes and lose their wording. Keep SimulatorError below the specific kinds and
// std::exception near the end.
std::string format_error_for_response(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ValidationError& e) {
    if (e.field && !e.field->empty())
      return "Validation Error: " + e.message() + " (field: " + *e.field + ")";
    return "Validation Error: " + e.message();
  } catch (const APIConnectionError& e) {
    // The network test comes first, so "Connection timeout" gets the unable-to-connect text, while
    // "Request timed out" misses it and gets the timeout text.
    if (is_network_error(e.message()))
      return "Connection Error: Unable to connect to Kavro Simulator. Please ensure the simulator "
             "is running and accessible at the configured URL.";
    if (is_timeout_error(e.message()))
      return "Timeout Error: Connection to Kavro Simulator timed out. Please check your network "
             "connection and try again.";
    return "Connection Error: " + e.message();
  } catch (const APIResponseError& e) {
    // A status of 0 is treated like no status: 404 gives "API Error (404): ...", 0 gives "API
    // Error: ...".
    if (e.status_code && *e.status_code != 0)
      return "API Error (" + std::to_string(*e.status_code) + "): " + e.message();
    return "API Error: " + e.message();
  } catch (const ProcessError& e) {
    return "Process Error: " + e.message();
  } catch (const TimeoutError& e) {
    return "Timeout Error: " + e.message();
  } catch (const SimulatorError& e) {
    return "Unexpected Error: " + e.message();
  } catch (const std::filesystem::filesystem_error& e) {
    if (auto text = os_failure_text(os_failure(e.code()), e.path1().string(), !e.path1().empty(),
                                    e.what());
        text && is_os_category(e.code().category()))
      return *text;
    return "System Error: " + e.code().message();
  } catch (const std::system_error& e) {
    // The category of the original code decides. Codes of other libraries skip the portable
    // wording and keep their own message.
    if (is_os_category(e.code().category()))
      return *os_failure_text(os_failure(e.code()), "", false, e.what());
    return "System Error: " + e.code().message();
  } catch (const boost::system::system_error& e) {
    const auto& cat = e.code().category();
    // Boost.Asio's end-of-file code, for one, belongs to neither category and is reported by its
    // own message below.
    if (cat == boost::system::generic_category() || cat == boost::system::system_category())
      return *os_failure_text(os_failure(e.code()), "", false, e.what());
    return "System Error: " + e.code().message();
  } catch (const ValueError& e) {
    return std::string("Value Error: ") + e.what();
  } catch (const std::invalid_argument& e) {
    return std::string("Value Error: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("Unexpected Error: ") + e.what();
  } catch (...) {
    return "Unexpected Error: unknown failure";
  }
}

ValidationError ErrorReporter::report_validation_error(const std::string& field, const json& value,
                                                       const std::string& message) {
  // Field "key" with message "unknown" gives "Invalid key: unknown"; the field and value are also
  // passed on separately.
  return ValidationError("Invalid " + field + ": " + message, field, value);
}

APIResponseError ErrorReporter::report_api_error(const std::string& message,
                                                 std::optional<int> status_code,
                                                 std::optional<json> response_data) {
  return APIResponseError(message, status_code, std::move(response_data));
}

APIConnectionError ErrorReporter::report_connection_error(const std::string& message,
                                                          std::exception_ptr original_error) {
  return APIConnectionError(message, std::move(original_error));
}

ProcessError ErrorReporter::report_process_error(const std::string& message,
                                                 std::optional<json> process_info) {
  return ProcessError(message, std::move(process_info));
}

}  // namespace kavro
