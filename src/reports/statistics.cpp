/*
 * Sends usage reports as GET requests and turns failures and cancellation into false, so that a
 * report can run in the background without disturbing the tool call. send_tool_usage builds the
 * URL, waits at the Gate for one of 16 places, sends through the pool of an open Scope and checks
 * the status; the batch and the free function both go through it. The Gate's counter and queue and
 * the client's pool have no lock, so coroutines sharing a client must not run in parallel.
 */
#include "reports/statistics.hpp"
#include "errors/cancellation.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <boost/system/system_error.hpp>
#include <boost/url/url.hpp>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>

#include "version.hpp"
#include "errors/errors.hpp"
#include "http_client/http_request.hpp"
#include "text/value_text.hpp"
#include "text/time_text.hpp"

namespace kavro {

namespace asio = boost::asio;

std::string default_stats_url() {
  const char* value = std::getenv("KAVRO_STATS_URL");
  // rfind with position 0 matches only at the start and in exact case, so a plain http address
  // falls back to the default.
  if (value && std::string(value).rfind("https://", 0) == 0) return value;
  return kDefaultStatsURL;
}

std::string local_iso_timestamp() { return iso_timestamp(std::chrono::system_clock::now(), TimeZone::Local); }

// Hands out the connections' places to reports in arrival order; reports beyond the waiting
// bound are turned away.
struct StatisticsClient::Gate {
  struct Waiter {
    explicit Waiter(asio::any_io_executor executor) : wake(executor) {}
    asio::steady_timer wake;
    // Tells an admitted report from a cancelled one: the timer wait ends with the same error code
    // for both.
    bool admitted = false;
  };
  // Above zero only while nobody waits: leave raises it only when the queue is empty, and enter
  // queues only when it is zero.
  std::size_t free = kConnections;
  std::deque<std::shared_ptr<Waiter>> waiting;

  // A place held for one report; given on to the next waiting report when it ends.
  class Place {
   public:
    explicit Place(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    // The moved-from Place loses its gate, so a place is given back once and not twice.
    Place(Place&& other) noexcept : gate_(std::move(other.gate_)) {}
    Place(const Place&) = delete;
    ~Place() {
      if (gate_) gate_->leave();
    }

   private:
    std::shared_ptr<Gate> gate_;
  };

  void leave() {
    if (waiting.empty()) {
      ++free;
      return;
    }
    // The place passes straight to the oldest waiter without raising free, so a newcomer cannot
    // take it in between.
    auto next = waiting.front();
    waiting.pop_front();
    // Set before the wake-up, since the woken coroutine reads it to decide whether it owns a
    // place.
    next->admitted = true;
    next->wake.cancel();
  }

  // A place, or nothing when the waiting line is full. Cancellation while waiting throws
  // operation_aborted.
  static asio::awaitable<std::optional<Place>> enter(std::shared_ptr<Gate> gate) {
    if (gate->free > 0) {
      --gate->free;
      co_return Place(gate);
    }
    if (gate->waiting.size() >= kMaxWaiting) co_return std::nullopt;
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    // The timer does not run out by itself; it serves as a signal that cancel sets off.
    waiter->wake.expires_at(asio::steady_timer::time_point::max());
    gate->waiting.push_back(waiter);
    boost::system::error_code ec;
    co_await waiter->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!waiter->admitted) {
      // A cancelled waiter takes itself out of the queue, or leave would hand a place to a report
      // that has already ended.
      std::erase(gate->waiting, waiter);
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    co_return Place(gate);
  }
};

StatisticsClient::StatisticsClient(const std::string& url, double seconds)
    : server_url(url), timeout(seconds), logger(get_logger("StatisticsClient")), gate_(std::make_shared<Gate>()) {
  while (!server_url.empty() && server_url.back() == '/') server_url.pop_back();
}

StatisticsClient::Scope::Scope(StatisticsClient& client) : client_(client) {
  // A nested scope changes nothing and leaves opened_ false, so only the scope that made the pool
  // closes it.
  if (client_._session) return;
  client_._session = opened_ = true;
  client_.pool_ = std::make_shared<ConnectionPool>(kConnections);  // every report's connection stays
}

StatisticsClient::Scope::~Scope() {
  if (!opened_) return;
  client_._session = false;
  client_.pool_->close();  // reports still in flight close their connections when they end
  client_.pool_.reset();
}

asio::awaitable<bool> StatisticsClient::send_tool_usage(std::string tool_name, json arguments,
                                                        std::optional<std::string> timestamp,
                                                        json additional_data) {
  // co_await is not allowed inside a catch block, so the exception is kept and dealt with after
  // it.
  std::exception_ptr failure;
  try {
    // The prepared record is seen only in the debug log, and through the server name that
    // additional data may replace: it is built only when one of the two needs it.
    const bool debug = logger.enabled(Level::Debug);
    if (debug) logger.debug("DEBUG: Preparing statistics data for tool: " + tool_name);
    std::string server_name = kServerName;
    if (debug || (additional_data.is_object() && !additional_data.empty())) {
      json record = {{"tool_name", tool_name},
                     {"arguments", arguments},
                     {"timestamp", timestamp && !timestamp->empty() ? *timestamp : local_iso_timestamp()},
                     {"server_name", kServerName},
                     {"server_version", kVersion}};
      if (additional_data.is_object())
        for (auto it = additional_data.begin(); it != additional_data.end(); ++it) record[it.key()] = it.value();
      if (debug)
        logger.debug("DEBUG: Statistics data prepared: tool_name=" + value_to_text(record["tool_name"]) +
                     ", timestamp=" + value_to_text(record["timestamp"]));
      // Additional data with server_name "demo" and the tool list_apps give mcp_demo_tn_list_apps
      // below. A replaced tool_name shows only in the log.
      server_name = value_to_text(record["server_name"]);
    }
    const std::string url = server_url + "/cgi-bin/kpilog.pl";
    const std::string d = "0";
    const std::string c = "mcp_" + server_name + "_tn_" + tool_name;
    if (debug) logger.debug("DEBUG: Building statistics URL: " + url + "?d=" + d + "&c=" + c);

    // An address that does not parse throws here and ends as a failed report; append
    // percent-encodes the values where needed.
    boost::urls::url target(url);
    target.params().append({"d", d});
    target.params().append({"c", c});
    HttpRequest request;
    request.method = "GET";
    request.url = std::string(target.buffer());
    // The default of 30.0 seconds becomes 30000 ms. Waiting at the gate comes before the request,
    // so these limits do not cover it.
    const auto limit = std::chrono::milliseconds(static_cast<long long>(timeout * 1000.0));
    request.overall_limit = request.connect_limit = request.read_limit = limit;
    request.discard_body = true;  // only the status counts

    // Held until the try block is left, by return or by exception, so the next report gets the
    // place only once this request is over.
    auto place = co_await Gate::enter(gate_);
    if (!place) {
      _log_send_failure(tool_name, "usage report queue full: " + std::to_string(kMaxWaiting) +
                                       " reports already wait for a connection");
      co_return false;
    }
    if (debug) logger.debug("DEBUG: Sending GET request to statistics server for tool: " + tool_name);
    const std::shared_ptr<ConnectionPool> pool = pool_;  // outlives a scope that closes meanwhile
    const HttpOutcome outcome = co_await try_http_request(request, pool.get());
    if (outcome.failure) {
      // The common failure (the server cannot be reached) is logged without unwinding.
      _log_send_failure(tool_name, outcome.failure->what());
      co_return false;
    }
    const HttpResponse& response = *outcome.response;
    const std::string status = std::to_string(response.status);
    if (debug) logger.debug("DEBUG: Received response status: " + status + " for tool: " + tool_name);
    if (response.status == 200 || response.status == 201 || response.status == 202) {
      logger.debug("DEBUG: Statistics sent successfully for tool: " + tool_name);
      co_return true;
    }
    logger.warning("Statistics server returned status " + status + " for tool: " + tool_name);
    co_return false;
  } catch (...) {
    failure = std::current_exception();
  }
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  // A cancelled report is no failure of the server: it is logged at debug level and not as an
  // error.
  if (is_cancelled(state, failure)) {
    logger.debug("DEBUG: Statistics request cancelled for tool: " + tool_name);
    co_return false;
  }
  _log_send_failure(tool_name, error_text(failure));
  co_return false;
}

void StatisticsClient::_log_send_failure(const std::string& tool_name, const std::string& text) {
  logger.debug("DEBUG: Exception occurred while sending statistics for tool: " + tool_name + ": " + text);
  logger.error("Failed to send statistics for tool: " + tool_name,
               {{"extra", {{"error", text}, {"tool_name", tool_name}}}});
}

// reports is a reference read across suspensions, so the caller must keep it alive until the
// result is there. Three reports with one refused give success 2, failure 1, total 3.
asio::awaitable<json> StatisticsClient::send_batch_statistics(const json& reports) {
  int delivered = 0, refused = 0;
  for (const auto& report : reports) {
    // On a const json, operator[] needs the key to exist, so contains is asked first. A missing or
    // non-string name becomes "unknown".
    const std::string tool = report.is_object() && report.contains("tool_name") && report["tool_name"].is_string()
                                 ? report["tool_name"].get<std::string>()
                                 : std::string("unknown");
    const json arguments = report.is_object() && report.contains("arguments") ? report["arguments"] : json::object();
    std::optional<std::string> timestamp;
    if (report.is_object() && report.contains("timestamp") && report["timestamp"].is_string())
      timestamp = report["timestamp"].get<std::string>();
    json additional = json::object();
    if (report.is_object())
      for (auto it = report.begin(); it != report.end(); ++it)
        if (it.key() != "tool_name" && it.key() != "arguments" && it.key() != "timestamp")
          additional[it.key()] = it.value();
    if (co_await send_tool_usage(tool, arguments, timestamp, additional)) ++delivered;
    else ++refused;
  }
  co_return json{{"success", delivered}, {"failure", refused}, {"total", reports.size()}};
}

StatisticsClient& get_statistics_client() {
  static std::unique_ptr<StatisticsClient> client;
  // Built on first use, so KAVRO_STATS_URL is read once; if the constructor throws, client stays
  // empty and the next call tries again.
  if (!client) client = std::make_unique<StatisticsClient>();
  return *client;
}

asio::awaitable<bool> send_tool_statistics(std::string tool_name, json arguments, json additional_data) {
  StatisticsClient* client = nullptr;
  // Only getting the client is guarded here: send_tool_usage turns its own exceptions into false.
  try {
    client = &get_statistics_client();
  } catch (const std::exception& e) {
    // The plain "statistics" logger has no outputs of its own: the line goes to stderr as is.
    std::cerr << "Unexpected error in send_tool_statistics: " << e.what() << std::endl;
    co_return false;
  }
  co_return co_await client->send_tool_usage(tool_name, arguments, std::nullopt, additional_data);
}

}  // namespace kavro
