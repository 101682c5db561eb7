#pragma once
// Usage reports: after each successful tool call, one GET to the statistics server naming this
// server and the tool. Only those two names leave the process.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "json.hpp"
#include "http_client/http_request.hpp"
#include "logging/logger.hpp"

namespace kavro {

// Under the reserved .example domain: without KAVRO_STATS_URL nothing reaches a real host.
inline constexpr const char* kDefaultStatsURL = "https://stats.kavro.example";

// KAVRO_STATS_URL when it holds an https:// URL, else the default.
std::string default_stats_url();

class StatisticsClient {
 public:
  explicit StatisticsClient(const std::string& server_url = default_stats_url(), double timeout = 30.0);

  // Scoped use keeps one HTTP client open for the reports sent meanwhile: kept-alive TLS
  // connections to the collector, and TLS sessions resumed for new ones. The server holds one
  // for its whole life; closing it closes the connections.
  class Scope {
   public:
    explicit Scope(StatisticsClient& client);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    StatisticsClient& client_;
    bool opened_ = false;
  };
  Scope scoped() { return Scope(*this); }

  // True when the report was delivered (200, 201 or 202). Never throws; absorbs cancellation.
  // Parameters are values: a report is often spawned and left to run on its own.
  boost::asio::awaitable<bool> send_tool_usage(std::string tool_name, json arguments,
                                               std::optional<std::string> timestamp = std::nullopt,
                                               json additional_data = json());
  // {"success": delivered, "failure": refused, "total": n}, one report after another.
  boost::asio::awaitable<json> send_batch_statistics(const json& reports);

  std::string server_url;  // without trailing "/"
  double timeout;          // seconds
  Logger& logger;
  bool _session = false;   // a long-lived HTTP client is open

  // Reports in flight at once (each holds a connection), and reports that may wait for one;
  // a report beyond both ends as a failed report, so memory stays bounded at any call rate.
  static constexpr std::size_t kConnections = 16;
  static constexpr std::size_t kMaxWaiting = 1000;

 private:
  void _log_send_failure(const std::string& tool_name, const std::string& text);
  std::shared_ptr<ConnectionPool> pool_;  // while a scope is open
  struct Gate;
  std::shared_ptr<Gate> gate_;
};

StatisticsClient& get_statistics_client();

// What the dispatcher starts in the background after a successful call.
boost::asio::awaitable<bool> send_tool_statistics(std::string tool_name, json arguments,
                                                  json additional_data = json());

// The local time as "YYYY-MM-DDTHH:MM:SS.ffffff" (the fraction left out at zero microseconds).
std::string local_iso_timestamp();

}  // namespace kavro
