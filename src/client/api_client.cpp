/*
 * Sends JSON requests to the simulator's HTTP API and turns the answers into JSON objects or
 * exceptions. _make_request makes sure of a session, builds the URL, awaits the exchange over the
 * session's connection pool and passes the response to _decode_answer. A status of 400 or more
 * becomes an APIResponseError; a failed exchange or an undecodable body becomes an
 * APIConnectionError. Scope objects count the users of a client, and the last one to end closes
 * the session, which a later request opens anew.
 */
#include "client/api_client.hpp"


#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cstdio>
#include <cstdlib>

#include "errors/value_error.hpp"
#include "version.hpp"
#include "validation/conversions.hpp"
#include "errors/errors.hpp"
#include "http_client/http_request.hpp"
#include "text/utf8.hpp"
#include "text/value_text.hpp"
#include "text/letter_case.hpp"

namespace kavro {

namespace asio = boost::asio;

namespace {

// A decimal integer with optional sign and surrounding white space; nothing else.
long long parse_timeout(const std::string& text) {
  auto n = to_integer(json(text));
  if (!n) throw ValueError("invalid literal for int() with base 10: '" + text + "'");
  return *n;
}

// " Application/JSON ; charset=utf-8" gives "application/json". Without a semicolon the whole text
// is taken, and a blank one gives an empty string.
std::string lower_media_type(const std::string& content_type) {
  std::string media = content_type.substr(0, content_type.find(';'));
  auto first = media.find_first_not_of(" \t");
  auto last = media.find_last_not_of(" \t");
  media = first == std::string::npos ? "" : media.substr(first, last - first + 1);
  return to_lower(media);
}

std::string utf8_error_text(const std::string& body, std::size_t at) {
  char byte[8];
  // The cast matters where char is signed: byte 0xff would otherwise widen to a negative int and
  // print as 0xffffffff.
  std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(body[at]));
  return std::string("'utf-8' codec can't decode byte ") + byte + " in position " +
         std::to_string(at) + ": invalid utf-8 sequence";
}


// KAVRO_SIMULATOR_TIMEOUT for the start line, as the user set it: a number, unless the setting
// reads otherwise (a value beyond what the clock counts is saturated, and shown as set).
json timeout_as_set(long long timeout) {
  const char* setting = std::getenv("KAVRO_SIMULATOR_TIMEOUT");
  if (!setting) return timeout;
  const std::string_view text = trim_space(setting);
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // " +05000 " is reduced to "5000", which matches the timeout in use, so the number is logged. A
  // saturated value no longer matches its digits, and the text is logged as it was set.
  if (digits == std::to_string(timeout)) return timeout;
  return std::string(text);
}

}  // namespace

// An unset variable falls back to its default, but a timeout that is not an integer throws a
// ValueError, and default construction of the client fails with it.
SimulatorConfig SimulatorAPIClient::_get_default_config() {
  const char* url = std::getenv("KAVRO_SIMULATOR_URL");
  const char* timeout = std::getenv("KAVRO_SIMULATOR_TIMEOUT");
  return SimulatorConfig::make(url ? url : kDefaultSimulatorURL,
                               parse_timeout(timeout ? timeout : "5000"));
}

SimulatorAPIClient::SimulatorAPIClient() : logger(get_logger("SimulatorAPIClient")), config(_get_default_config()) {
  logger.info("API Client initialized", {{"base_url", config.base_url}, {"timeout", timeout_as_set(config.timeout)}});
}

SimulatorAPIClient::SimulatorAPIClient(SimulatorConfig cfg)
    : logger(get_logger("SimulatorAPIClient")), config(std::move(cfg)) {
  logger.info("API Client initialized", {{"base_url", config.base_url}, {"timeout", config.timeout}});
}

SimulatorAPIClient::~SimulatorAPIClient() = default;

// Holds a reference to the client, which must therefore outlive the scope.
SimulatorAPIClient::Scope::Scope(SimulatorAPIClient& client) : client_(client) {
  ++client_.scopes_;
  client_._ensure_session();
}

SimulatorAPIClient::Scope::~Scope() {
  // With nested scopes the inner ones only lower the count; the session stays open until it
  // reaches 0.
  if (--client_.scopes_ == 0) client_.close();
}

void SimulatorAPIClient::_ensure_session() {
  if (session && !session->closed) return;
  // The timeout is taken over here, so a changed one takes effect with the next session, whereas
  // the base URL is read for every request.
  session = std::make_shared<Session>(config.timeout);
  logger.debug("HTTP session created");
}

void SimulatorAPIClient::close() {
  if (!session || session->closed) return;
  // The flag makes a second close do nothing and makes _ensure_session start a new session.
  // Requests under way still hold this object through their own shared pointer.
  session->closed = true;
  session->pool.close();
  logger.debug("HTTP session closed");
}

void SimulatorAPIClient::update_config(const json& values) {
  if (values.is_object()) {
    // A key with a value of the wrong type is passed over without an error, and the old setting
    // stays. A fractional timeout loses its fraction: 2500.7 becomes 2500.
    if (auto it = values.find("base_url"); it != values.end() && it->is_string())
      config.base_url = it->get<std::string>();
    if (auto it = values.find("timeout"); it != values.end() && it->is_number())
      config.timeout = it->get<long long>();
  }
  logger.info("API client configuration updated", values.is_object() ? values : json::object());
}

std::string SimulatorAPIClient::_get_url(const std::string& endpoint) const {
  // RFC 3986 reference resolution: an absolute path replaces the base URL's path and query.
  auto base = boost::urls::parse_uri(config.base_url);
  auto ref = boost::urls::parse_uri_reference(endpoint);
  if (!base || !ref) return config.base_url + endpoint;
  // An absolute-path reference keeps the base's scheme and authority and nothing else. Done by
  // hand: the library's resolve() decodes "%2F" in the path, which would split an app ID.
  if (!ref->has_scheme() && !ref->has_authority() && ref->is_path_absolute() &&
      endpoint.find("/./") == std::string::npos && endpoint.find("/../") == std::string::npos)
    return std::string(base->scheme()) + "://" + std::string(base->encoded_authority()) + endpoint;
  // Left for the library are relative references, those with a scheme or host of their own, and
  // paths with "/./" or "/../" in them.
  boost::urls::url out;
  if (auto r = boost::urls::resolve(*base, *ref, out); !r) return config.base_url + endpoint;
  return std::string(out.buffer());
}

std::string SimulatorAPIClient::_safe_read_text(const HttpResponse& response) {
  const std::string& body = response.body;
  auto bad = first_invalid_utf8(body);
  if (!bad) return body;
  logger.warning("UTF-8 decode error, attempting to clean response",
                 {{"error", utf8_error_text(body, *bad)}});
  try {
    return replace_invalid_utf8(body);
  } catch (...) {
    logger.error("Failed to decode response even with error handling", std::current_exception());
    return "[Response contains invalid UTF-8 characters that could not be decoded]";
  }
}

json SimulatorAPIClient::_decode_answer(const HttpResponse& response) {
  // Only this exact media type is parsed; a missing header or a relative such as
  // "application/problem+json" leads to the body being kept as text.
  if (!response.content_type || lower_media_type(*response.content_type) != "application/json")
    return {{"text", _safe_read_text(response)}};
  // Bad bytes do not raise an error here: the cleaned text is returned with the reason beside it,
  // and the status still decides in _make_request.
  if (auto bad = first_invalid_utf8(response.body)) {
    const std::string why = utf8_error_text(response.body, *bad);
    logger.warning("JSON response contains invalid UTF-8, attempting to clean", {{"error", why}});
    return {{"text", _safe_read_text(response)}, {"json_parse_error", why}};
  }
  // Checked on the raw text, before a tree is built from it.
  if (!json_nesting_within(response.body))
    throw ValueError("JSON decode error: nesting deeper than " + std::to_string(kMaxJsonNesting) + " levels");
  json decoded = json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (decoded.is_discarded()) {
    // Parsed again only for the parser's own description (a syntax error or a number overflow).
    try {
      json ignored = json::parse(response.body);
    } catch (const json::exception& e) {
      throw ValueError(std::string("JSON decode error: ") + e.what());
    }
    throw ValueError("JSON decode error");
  }
  // Only objects are answers the operations understand; anything else is kept as text.
  if (!decoded.is_object()) decoded = {{"text", response.body}};
  // By now this is an object: the body [1,2] has become {"text": "[1,2]"}, so the caller can look
  // up "message" without checking the type.
  return decoded;
}

// `data` and `params` are borrowed and read only before the co_await, so they must live until the
// coroutine has got that far. Null means no body or no query.
asio::awaitable<json> SimulatorAPIClient::_make_request(std::string_view method_view,
                                                        std::string_view endpoint_view,
                                                        const json* data, const json* params) {
  const std::string method(method_view);
  const std::string endpoint(endpoint_view);
  _ensure_session();
  // Keeps the session and its pool alive across the co_await, even when close runs meanwhile or
  // the member is replaced by a new session.
  const std::shared_ptr<Session> held = session;
  std::string url = _get_url(endpoint);
  if (params && params->is_object() && !params->empty()) {
    boost::urls::url u(url);
    for (auto it = params->begin(); it != params->end(); ++it)
      u.params().append({it.key(), value_to_text(it.value())});
    url = std::string(u.buffer());
  }
  // Asked first so that the request's data is not copied into log fields that nobody will see.
  if (logger.enabled(Level::Debug)) {
    json fields = {{"method", method}, {"endpoint", endpoint}};
    if (data) fields["data"] = *data;
    if (params) fields["params"] = *params;
    logger.debug("API Request: " + method + " " + url, std::move(fields));
  }

  HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers = {{"Content-Type", "application/json"},
                     {"User-Agent", std::string("Kavro-Simulator-MCP/") + kVersion}};
  if (data) request.body = compact_json(*data);
  // A negative timeout is raised to 0.
  request.overall_limit = std::chrono::milliseconds(std::max<long long>(held->timeout_ms, 0));

  // The callback refers to `url` in this coroutine's frame, which stays in place until the
  // co_await below is over.
  if (logger.enabled(Level::Debug))
    request.on_header = [this, &url](const HttpResponse& head) {
      logger.debug("API Response: " + std::to_string(head.status) + " " + url, {{"status", head.status}, {"url", url}});
    };

  HttpOutcome outcome = co_await try_http_request(request, &held->pool);
  if (outcome.failure) {
    // The exchange's own failures come back as values: each is logged and raised once, as the
    // connection error of its kind.
    const HttpFailure& f = *outcome.failure;
    const auto original = std::make_exception_ptr(f);
    switch (f.kind) {
      case HttpFailure::Kind::Connection:
        logger.error("API connection error", original);
        throw APIConnectionError("Unable to connect to Kavro Simulator API: " + std::string(f.what()), original);
      case HttpFailure::Kind::Timeout:
        logger.error("API timeout error", original);
        throw APIConnectionError("Connection to Kavro Simulator API timed out: " + std::string(f.what()), original);
      case HttpFailure::Kind::Other:
        break;
    }
    logger.error("Unexpected API error", original);
    throw APIConnectionError("Unexpected error communicating with Kavro Simulator API: " + std::string(f.what()),
                             original);
  }
  // Relies on the outcome holding a response whenever it holds no failure.
  HttpResponse& response = *outcome.response;
  std::exception_ptr failure;
  try {
    // Decoding comes before the status check, so an error status with a broken JSON body ends as
    // an APIConnectionError and not as an APIResponseError.
    json decoded = _decode_answer(response);
    if (response.status >= 400) {
      // A 404 with {"message": "no such app"} raises "no such app"; without that key the status
      // line's reason is used. The decoded body travels with the error either way.
      std::string message = response.reason;
      if (auto it = decoded.find("message"); it != decoded.end()) message = value_to_text(*it);
      throw APIResponseError(message, response.status, decoded);
    }
    co_return decoded;
  } catch (const APIResponseError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // A body that cannot be decoded, or any other failure on the way.
  logger.error("Unexpected API error", failure);
  // The first failure is passed along as the cause, and its text ends the message.
  throw APIConnectionError("Unexpected error communicating with Kavro Simulator API: " + error_text(failure), failure);
}

}  // namespace kavro
