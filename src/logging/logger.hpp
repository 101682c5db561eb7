#pragma once
// The logging facade: named loggers writing one line per record to standard error and
// one JSON object per line to logs/kavro-simulator-mcp.log.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "errors/cancellation.hpp"
#include "json.hpp"

namespace kavro {

class LogFile;

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// "DEBUG" ... "CRITICAL"; parse accepts any letter case and gives nothing for other words.
std::string_view level_name(Level level);
std::optional<Level> parse_level(std::string_view name);

// Where a logging call was made: the calling function's name and the line. (Filled in by
// compiler builtins as default arguments, which g++ and clang both offer; clang 14 with
// libstdc++ 12 has no std::source_location.)
struct SourceLocation {
  const char* function = "";
  unsigned line = 0;
  static constexpr SourceLocation current(const char* function = __builtin_FUNCTION(),
                                          unsigned line = __builtin_LINE()) {
    return {function, line};
  }
};

// Named fields of a record: a JSON object (members in call order) or null for none.
using Fields = json;

class Logger {
 public:
  using Where = SourceLocation;

  Logger(std::string name, Level threshold);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  const std::string& name() const { return name_; }
  Level threshold() const { return threshold_; }
  void set_threshold(Level level) { threshold_ = level; }
  bool enabled(Level level) const { return level >= threshold_; }

  void debug(std::string_view message, Fields fields = {}, Where where = Where::current());
  void info(std::string_view message, Fields fields = {}, Where where = Where::current());
  void warning(std::string_view message, Fields fields = {}, Where where = Where::current());
  void error(std::string_view message, Fields fields = {}, Where where = Where::current());
  void error(std::string_view message, std::exception_ptr error, Fields fields = {},
             Where where = Where::current());
  void critical(std::string_view message, Fields fields = {}, Where where = Where::current());
  void critical(std::string_view message, std::exception_ptr error, Fields fields = {},
                Where where = Where::current());

  void log(Level level, std::string_view message, std::exception_ptr error, Fields fields,
           const Where& where);

  // Whether the log file could be opened for this logger.
  bool has_file_output() const { return file_ != nullptr; }

 private:
  std::string name_;
  Level threshold_;
  std::shared_ptr<LogFile> file_;  // shared by every logger writing to the same file
};

class LoggerManager {
 public:
  static LoggerManager& instance();

  Logger& get_logger(std::string_view name, std::string_view level = {});
  void set_default_level(std::string_view level);
  // Applies LOG_LEVEL; runs once, when the registry is first used.
  void configure_from_env();
  // What LOG_LEVEL holds when it names no level, in a sentence that says what is used instead.
  std::optional<std::string> level_not_understood() const;

 private:
  LoggerManager();
  std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers_;
  Level default_level_ = Level::Info;
  std::optional<std::string> not_understood_;
};

Logger& get_logger(std::string_view name, std::string_view level = {});

// The two line formats, exposed for tests and benchmarks.
struct LogRecord {
  std::string_view logger_name;
  Level level;
  std::string_view message;
  std::chrono::system_clock::time_point created;
  std::string function;
  unsigned line;
  std::string exception_text;  // empty: none
  const json* fields;          // object or null
};
std::string format_console_line(const LogRecord& record);
std::string format_file_line(const LogRecord& record);
// The bare function name out of a compiler's function signature.
std::string short_function_name(std::string_view signature);

// Adds fixed fields to every record; the call's value wins for a name in both.
class LogContext {
 public:
  LogContext(Logger& logger, Fields fields) : logger_(logger), fields_(std::move(fields)) {}
  void debug(std::string_view m, Fields f = {}, Logger::Where w = Logger::Where::current()) {
    logger_.debug(m, merge(std::move(f)), w);
  }
  void info(std::string_view m, Fields f = {}, Logger::Where w = Logger::Where::current()) {
    logger_.info(m, merge(std::move(f)), w);
  }
  void warning(std::string_view m, Fields f = {}, Logger::Where w = Logger::Where::current()) {
    logger_.warning(m, merge(std::move(f)), w);
  }
  void error(std::string_view m, std::exception_ptr e = {}, Fields f = {},
             Logger::Where w = Logger::Where::current()) {
    logger_.log(Level::Error, m, e, merge(std::move(f)), w);
  }
  void critical(std::string_view m, std::exception_ptr e = {}, Fields f = {},
                Logger::Where w = Logger::Where::current()) {
    logger_.log(Level::Critical, m, e, merge(std::move(f)), w);
  }

 private:
  Fields merge(Fields call) const;
  Logger& logger_;
  Fields fields_;
};

inline LogContext with_log_context(Logger& logger, Fields fields) {
  return LogContext(logger, std::move(fields));
}

namespace detail {
template <class T>
struct is_awaitable_result : std::false_type {};
template <class T, class E>
struct is_awaitable_result<boost::asio::awaitable<T, E>> : std::true_type {};
double wall_seconds();
void log_operation_done(Logger& logger, const std::string& operation, double start);
void log_operation_failed(Logger& logger, const std::string& operation, double start,
                          std::exception_ptr error);
}  // namespace detail

// Wraps an operation (plain or coroutine) and logs its duration.
inline auto log_performance(Logger& logger, std::string operation) {
  return [&logger, operation](auto fn) {
    return [&logger, operation, fn](auto&&... args) {
      using Result = decltype(fn(std::forward<decltype(args)>(args)...));
      if constexpr (detail::is_awaitable_result<Result>::value) {
        return [](Logger& lg, std::string op, decltype(fn) f,
                  std::decay_t<decltype(args)>... a) -> Result {
          const double start = detail::wall_seconds();
          std::exception_ptr failure;
          try {
            if constexpr (std::is_void_v<typename Result::value_type>) {
              co_await f(std::move(a)...);
              detail::log_operation_done(lg, op, start);
              co_return;
            } else {
              auto value = co_await f(std::move(a)...);
              detail::log_operation_done(lg, op, start);
              co_return value;
            }
          } catch (...) {
            failure = std::current_exception();
          }
          const auto state = co_await boost::asio::this_coro::cancellation_state;
          if (!is_cancelled(state, failure)) detail::log_operation_failed(lg, op, start, failure);
          std::rethrow_exception(failure);
        }(logger, operation, fn, std::forward<decltype(args)>(args)...);
      } else {
        const double start = detail::wall_seconds();
        try {
          if constexpr (std::is_void_v<Result>) {
            fn(std::forward<decltype(args)>(args)...);
            detail::log_operation_done(logger, operation, start);
          } else {
            auto value = fn(std::forward<decltype(args)>(args)...);
            detail::log_operation_done(logger, operation, start);
            return value;
          }
        } catch (...) {
          detail::log_operation_failed(logger, operation, start, std::current_exception());
          throw;
        }
      }
    };
  };
}

}  // namespace kavro
