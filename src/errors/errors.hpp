/*
 * Declares one exception family under SimulatorError together with the functions that sort and
 * print failures. Each subclass passes its message to the base, adds optional context of its own
 * and overrides kind() with its class name as plain text. The free functions take a
 * std::exception_ptr, so they can be handed failures from outside the family as well. The
 * factories return finished errors by value, and nothing is thrown until the caller does so.
 */
#pragma once
// The server's own failures and the one rule that turns any failure into a tool's text.
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "json.hpp"
#include "errors/value_error.hpp"

namespace kavro {

// Catch it by reference: a copy into a SimulatorError loses the subclass's fields and its kind().
// In a chain of handlers the subclasses must come before this base, or the base handler takes them
// first.
class SimulatorError : public std::runtime_error {
 public:
  explicit SimulatorError(const std::string& message, json details = json::object());
  const std::string& message() const { return message_; }
  const json& details() const { return details_; }
  virtual const char* kind() const { return "SimulatorError"; }

 private:
  std::string message_;
  json details_;
};

class APIConnectionError : public SimulatorError {
 public:
  // Only the message goes to the base, so the details argument takes its default, an empty object.
  // The same holds for the other subclasses; their context is in their own fields.
  explicit APIConnectionError(const std::string& message, std::exception_ptr original_error = {})
      : SimulatorError(message), original_error(std::move(original_error)) {}
  const char* kind() const override { return "APIConnectionError"; }
  // Null when no cause was given. Test it before std::rethrow_exception, which requires a non-null
  // pointer.
  std::exception_ptr original_error;
};

class APIResponseError : public SimulatorError {
 public:
  explicit APIResponseError(const std::string& message, std::optional<int> status_code = {},
                            std::optional<json> response_data = {})
      : SimulatorError(message), status_code(status_code), response_data(std::move(response_data)) {}
  const char* kind() const override { return "APIResponseError"; }
  // Empty means no status was supplied, which stays distinct from a supplied 0.
  std::optional<int> status_code;
  std::optional<json> response_data;
};

class ValidationError : public SimulatorError {
 public:
  explicit ValidationError(const std::string& message, std::optional<std::string> field = {},
                           std::optional<json> value = {})
      : SimulatorError(message), field(std::move(field)), value(std::move(value)) {}
  const char* kind() const override { return "ValidationError"; }
  std::optional<std::string> field;
  // An absent value and a supplied JSON null are different states here, so test has_value() before
  // reading.
  std::optional<json> value;
};

class ProcessError : public SimulatorError {
 public:
  explicit ProcessError(const std::string& message, std::optional<json> process_info = {})
      : SimulatorError(message), process_info(std::move(process_info)) {}
  const char* kind() const override { return "ProcessError"; }
  std::optional<json> process_info;
};

class TimeoutError : public SimulatorError {
 public:
  explicit TimeoutError(const std::string& message, std::optional<double> timeout_seconds = {})
      : SimulatorError(message), timeout_seconds(timeout_seconds) {}
  const char* kind() const override { return "TimeoutError"; }
  std::optional<double> timeout_seconds;
};

// True when the failure's text names a network problem / a time-out.
bool is_network_error(std::exception_ptr error);
bool is_timeout_error(std::exception_ptr error);
bool is_network_error(const std::string& text);
bool is_timeout_error(const std::string& text);

// The text a tool returns for any failure.
std::string format_error_for_response(std::exception_ptr error);

// The failure's own text (what() for exceptions) and the name of its kind.
std::string error_text(std::exception_ptr error);
std::string error_type_name(std::exception_ptr error);

// Groups the factories of the error family; they build, they neither raise nor log.
struct ErrorReporter {
  // The argument order differs from the constructor's: field, value, message here, but message,
  // field, value there. Field and message are both strings, so swapping them still compiles.
  static ValidationError report_validation_error(const std::string& field, const json& value,
                                                 const std::string& message);
  static APIResponseError report_api_error(const std::string& message,
                                           std::optional<int> status_code = {},
                                           std::optional<json> response_data = {});
  static APIConnectionError report_connection_error(const std::string& message,
                                                    std::exception_ptr original_error = {});
  static ProcessError report_process_error(const std::string& message,
                                           std::optional<json> process_info = {});
};

}  // namespace kavro
