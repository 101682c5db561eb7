/*
 * Turns logging calls into records and sends each to standard error as readable text and, where
 * the log file is open, to that file as a JSON object. The level shortcuts all pass through
 * Logger::log, which drops records below the threshold, works an error into the record and its
 * fields, and calls the two formatters. A process-wide registry creates loggers by name on first
 * request and keeps them. The rest merges a context's fixed fields into those of a call and logs
 * how long an operation took.
 */
#include "logging/logger.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "errors/errors.hpp"
#include "text/value_text.hpp"
#include "logging/log_output.hpp"
#include "text/ascii_json.hpp"
#include "text/escaped_controls.hpp"
#include "text/letter_case.hpp"
#include "text/time_text.hpp"

namespace kavro {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warning: return "WARNING";
    case Level::Error: return "ERROR";
    case Level::Critical: return "CRITICAL";
  }
  // Reached only for a value outside the enumerators, such as one made by a cast.
  return "INFO";
}

std::optional<Level> parse_level(std::string_view name) {
  const std::string up = to_upper(name);
  for (Level l : {Level::Debug, Level::Info, Level::Warning, Level::Error, Level::Critical})
    if (up == level_name(l)) return l;
  return std::nullopt;
}

// Scans forward to the parenthesis that opens the arguments, then backward from it to the space or
// colon before the name, passing over template brackets both ways. "void ns::Cls::run(int)" gives
// "run"; a bare "run" comes back whole.
std::string short_function_name(std::string_view sig) {
  // "R ns::Cls::name(args) [with ...]" -> "name"; lambdas keep their "<lambda>" tag.
  std::size_t end = std::string_view::npos;
  int depth = 0;
  for (std::size_t i = 0; i < sig.size(); ++i) {
    char c = sig[i];
    if (c == '<') ++depth;
    else if (c == '>' && depth > 0) --depth;
    else if (c == '(' && depth == 0) {
      // The first "()" of "operator()(int)" belongs to the name, so the search goes on to the
      // second opening parenthesis and the result is "operator()".
      if (i >= 8 && sig.substr(i - 8, 8) == "operator" && i + 1 < sig.size() && sig[i + 1] == ')')
        continue;
      end = i;
      break;
    }
  }
  std::string_view head = end == std::string_view::npos ? sig : sig.substr(0, end);
  depth = 0;
  std::size_t start = 0;
  // Read backward, '>' opens a bracket and '<' closes it: the colons inside "void f<ns::T>" are
  // passed over and the name is "f<ns::T>".
  for (std::size_t i = head.size(); i-- > 0;) {
    char c = head[i];
    if (c == '>') ++depth;
    else if (c == '<' && depth > 0) --depth;
    else if (depth == 0 && (c == ' ' || c == ':')) {
      start = i + 1;
      break;
    }
  }
  std::string name(head.substr(start));
  // With nothing before the parenthesis, as in "(int)", the whole signature stands in for the
  // empty name.
  return name.empty() ? std::string(sig) : name;
}

std::string format_console_line(const LogRecord& r) {
  std::string out;
  out.reserve(64 + r.message.size() + r.exception_text.size());
  out += '[';
  out += clock_time(r.created);
  out += "] ";
  std::string_view lvl = level_name(r.level);
  out += lvl;
  // Pads to the 8 characters of CRITICAL plus one space: INFO gets 5 spaces, CRITICAL 1. The count
  // is unsigned, so a level name longer than 9 characters would wrap it to a huge number.
  out.append(8 - lvl.size() + 1, ' ');
  out += r.logger_name;
  out += ": ";
  // One record, one line (the exception text on the next): what a value brought along cannot
  // pass for a line of its own.
  append_escaped_controls(r.message, out);
  if (!r.exception_text.empty()) {
    out += '\n';
    append_escaped_controls(r.exception_text, out);
  }
  return out;
}

std::string format_file_line(const LogRecord& r) {
  const std::string ts = iso_timestamp(std::chrono::system_clock::now(), TimeZone::Utc) + 'Z';

  std::string out;
  out.reserve(160 + r.message.size());
  out += "{\"timestamp\": ";
  encode_ascii_json_string(ts, out);
  out += ", \"level\": ";
  encode_ascii_json_string(level_name(r.level), out);
  out += ", \"module\": ";
  encode_ascii_json_string(r.logger_name, out);
  out += ", \"message\": ";
  encode_ascii_json_string(r.message, out);
  out += ", \"function\": ";
  encode_ascii_json_string(r.function, out);
  out += ", \"line\": ";
  out += std::to_string(r.line);
  if (!r.exception_text.empty()) {
    out += ", \"exception\": ";
    encode_ascii_json_string(r.exception_text, out);
  }
  // The fields become members beside the fixed ones, not a nested object; null or a non-object
  // adds nothing.
  if (r.fields && r.fields->is_object()) {
    for (auto it = r.fields->begin(); it != r.fields->end(); ++it) {
      out += ", ";
      encode_ascii_json_string(it.key(), out);
      out += ": ";
      encode_ascii_json(it.value(), out);
    }
  }
  out += '}';
  return out;
}

Logger::Logger(std::string name, Level threshold)
    : name_(std::move(name)), threshold_(threshold), file_(LogFile::shared()) {}

Logger::~Logger() = default;

void Logger::log(Level level, std::string_view message, std::exception_ptr error, Fields fields,
                 const Where& where) {
  if (!enabled(level)) return;
  // Holds views of the logger's name and the caller's message, and later a pointer to the local
  // fields, so it must not outlive this call.
  LogRecord record{name_, level, message, std::chrono::system_clock::now(),
                   short_function_name(where.function), where.line, {}, nullptr};
  if (error) {
    // Null or other non-object fields give way to an object, so that the two error members can be
    // set.
    if (!fields.is_object()) fields = json::object();
    std::string type = error_type_name(error);
    std::string text = error_text(error);
    // Built before type and text are moved into the fields, where they replace any members the
    // caller gave under the same names.
    record.exception_text = type + ": " + text;
    fields["error_type"] = std::move(type);
    fields["error_message"] = std::move(text);
  }
  record.fields = &fields;
  write_console(format_console_line(record) + '\n');
  if (file_) file_->append(format_file_line(record) + '\n');
}

void Logger::debug(std::string_view m, Fields f, Where w) { log(Level::Debug, m, {}, std::move(f), w); }
void Logger::info(std::string_view m, Fields f, Where w) { log(Level::Info, m, {}, std::move(f), w); }
void Logger::warning(std::string_view m, Fields f, Where w) {
  log(Level::Warning, m, {}, std::move(f), w);
}
void Logger::error(std::string_view m, Fields f, Where w) { log(Level::Error, m, {}, std::move(f), w); }
void Logger::error(std::string_view m, std::exception_ptr e, Fields f, Where w) {
  log(Level::Error, m, std::move(e), std::move(f), w);
}
void Logger::critical(std::string_view m, Fields f, Where w) {
  log(Level::Critical, m, {}, std::move(f), w);
}
void Logger::critical(std::string_view m, std::exception_ptr e, Fields f, Where w) {
  log(Level::Critical, m, std::move(e), std::move(f), w);
}

LoggerManager::LoggerManager() { configure_from_env(); }

LoggerManager& LoggerManager::instance() {
  static LoggerManager manager;
  return manager;
}

Logger& LoggerManager::get_logger(std::string_view name, std::string_view level) {
  // An existing logger comes back unchanged: the level argument counts only in the call that
  // creates it.
  if (auto it = loggers_.find(name); it != loggers_.end()) return *it->second;
  Level threshold = default_level_;
  if (!level.empty())
    if (auto parsed = parse_level(level)) threshold = *parsed;
  auto logger = std::make_unique<Logger>(std::string(name), threshold);
  // The map owns the logger through a pointer, so this reference stays good while further loggers
  // are added.
  Logger& ref = *logger;
  loggers_.emplace(std::string(name), std::move(logger));
  return ref;
}

void LoggerManager::set_default_level(std::string_view level) {
  auto parsed = parse_level(level);
  if (!parsed) return;
  default_level_ = *parsed;
  // Loggers created with a level of their own are overwritten too.
  for (auto& [name, logger] : loggers_) logger->set_threshold(*parsed);
}

void LoggerManager::configure_from_env() {
  const char* value = std::getenv("LOG_LEVEL");
  // Unset and empty both mean INFO, without a complaint.
  std::string text = value && *value ? value : "INFO";
  // Upper-cased but not trimmed: " DEBUG" is no level name and is ignored.
  not_understood_.reset();
  if (parse_level(text)) set_default_level(text);
  else
    not_understood_ = "LOG_LEVEL=" + text + " is not understood (DEBUG, INFO, WARNING, ERROR or CRITICAL): INFO is used";
}

std::optional<std::string> LoggerManager::level_not_understood() const { return not_understood_; }

Logger& get_logger(std::string_view name, std::string_view level) {
  return LoggerManager::instance().get_logger(name, level);
}

// Context fields come first and new names follow; a shared name keeps its place but takes the
// call's value. {a:1, b:2} merged with {b:3, c:4} gives {a:1, b:3, c:4}.
Fields LogContext::merge(Fields call) const {
  json merged = fields_.is_object() ? fields_ : json::object();
  if (call.is_object())
    for (auto it = call.begin(); it != call.end(); ++it) merged[it.key()] = it.value();
  return merged;
}

namespace detail {

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Logged at DEBUG while failures go out at ERROR, so under the default INFO only failures show.
// The duration is in seconds: a start of 100.0 and an end of 100.25 give 0.25.
void log_operation_done(Logger& logger, const std::string& operation, double start) {
  logger.debug("Operation completed: " + operation,
               {{"operation", operation}, {"duration", wall_seconds() - start}, {"success", true}});
}

void log_operation_failed(Logger& logger, const std::string& operation, double start,
                          std::exception_ptr error) {
  logger.error("Operation failed: " + operation, error,
               {{"operation", operation}, {"duration", wall_seconds() - start}, {"success", false}});
}


}  // namespace detail

}  // namespace kavro
