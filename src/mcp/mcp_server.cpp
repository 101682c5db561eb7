#include "mcp/mcp_server.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "mcp/jsonrpc.hpp"
#include "mcp/task_group.hpp"

namespace kavro::mcp {

namespace asio = boost::asio;

const char* const kHandshakeVersions[4] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// A tools/call in progress: the handle that cancels it, and whether it was.
struct CallInFlight {
  TaskGroup::Handle task;
  bool cancelled = false;
};

// Where the answers of one input go: straight to its outlet, or first into a batch array.
struct Route {
  Outlet outlet;
  bool batch = false;
  json responses = json::array();
  std::size_t outstanding = 1;
  std::vector<std::weak_ptr<CallInFlight>> calls;
};
using AnswerRoute = std::shared_ptr<Route>;

struct Server::State {
  State(asio::any_io_executor ex, Implementation i) : executor(ex), info(std::move(i)), calls(ex) {}

  asio::any_io_executor executor;
  Implementation info;
  ListToolsHandler list_tools;
  CallToolHandler call_tool;
  LogSink log;
  TaskGroup calls;
};

struct Session::Impl : std::enable_shared_from_this<Session::Impl> {
  explicit Impl(std::shared_ptr<Server::State> c) : core(std::move(c)) {}

  std::shared_ptr<Server::State> core;
  std::optional<std::string> session_version;
  std::multimap<std::string, std::shared_ptr<CallInFlight>> inflight;

  // Delivers the answer (if any) of one message of the input and closes batches.
  static void answer(const AnswerRoute& reply, std::optional<json> response) {
    if (!reply->batch) {
      if (reply->outlet.deliver) reply->outlet.deliver(std::move(response));
      return;
    }
    if (response) reply->responses.push_back(std::move(*response));
    if (--reply->outstanding == 0 && reply->outlet.deliver)
      reply->outlet.deliver(reply->responses.empty() ? std::nullopt : std::optional<json>(std::move(reply->responses)));
  }

  void dispatch(const MessageHead& head, const AnswerRoute& reply);
  void dispatch_request(const MessageHead& head, const json& params, const AnswerRoute& reply);
  // Handshake-free requests: checks the _meta of the revision; answers the refusal itself.
  enum class Era { Handshake, HandshakeFree, Refused };
  Era era_of(const MessageHead& head, const AnswerRoute& reply);
  json handshake_free_result(json result, bool cacheable) const;
  json discovery() const;

  // A request as its method's handler sees it.
  struct Request {
    const json& id;
    const json& params;
    const MessageHead& head;
    bool handshake_free;
    const AnswerRoute& reply;
  };
  void initialize(const Request& request);
  void ping(const Request& request);
  void discover(const Request& request);
  void list_tools(const Request& request);
  void call_tool(const Request& request);
  void cancelled(const json& params);

  // A request method's rules: whether its _meta may name the handshake-free revision (all but
  // the handshake itself may), and whether it exists in that revision.
  struct RequestRule {
    std::string_view method;
    bool names_revision;
    bool handshake_free;
    void (Impl::*handle)(const Request&);
  };
  static const RequestRule* rule_for(std::string_view method);

  asio::awaitable<void> run_call(std::shared_ptr<CallInFlight> inflight, std::string key, json id,
                                 std::string name, json arguments,
                                 std::optional<json> progress_token, AnswerRoute reply, bool handshake_free);
};

namespace {
void cancel_call(CallInFlight& call) {
  if (call.cancelled) return;
  call.cancelled = true;
  call.task.cancel();
}
}  // namespace

void InputCalls::cancel() const {
  if (!route_) return;
  for (const auto& weak : route_->calls)
    if (auto call = weak.lock()) cancel_call(*call);
}

void CallContext::report_progress(double progress, std::optional<double> total,
                                  std::optional<std::string> message) {
  if (!token_ || finished_ || (last_ && progress <= *last_)) return;
  last_ = progress;
  // Whole numbers go out as integers (500, not 500.0).
  auto number = [](double v) -> json {
    if (std::trunc(v) == v && std::fabs(v) < 9e15) return static_cast<long long>(v);
    return v;
  };
  json params = {{"progressToken", *token_}, {"progress", number(progress)}};
  if (total) params["total"] = number(*total);
  if (message) params["message"] = *message;
  send_({{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", std::move(params)}});
}

Server::Server(asio::any_io_executor executor, Implementation info)
    : state_(std::make_shared<State>(executor, std::move(info))) {}

Server::~Server() = default;

void Server::on_list_tools(ListToolsHandler handler) { state_->list_tools = std::move(handler); }
void Server::on_call_tool(CallToolHandler handler) { state_->call_tool = std::move(handler); }
void Server::on_log(LogSink sink) { state_->log = std::move(sink); }
std::size_t Server::requests_in_flight() const { return state_->calls.running(); }
asio::awaitable<void> Server::calls_finished() { co_await state_->calls.wait_all(); }

Session Server::open_session() {
  Session session;
  session.impl_ = std::make_shared<Session::Impl>(state_);
  return session;
}

namespace {

// Counts a text's values and keys without building them, and stops at the limit: a tree costs
// some 16 to 64 bytes per value, so what a message may make the server hold stays a small
// multiple of its text.
class ValueCounter : public nlohmann::json_sax<json> {
 public:
  explicit ValueCounter(std::size_t limit) : limit_(limit) {}
  bool over() const { return over_; }

  bool null() override { return one(); }
  bool boolean(bool) override { return one(); }
  bool number_integer(number_integer_t) override { return one(); }
  bool number_unsigned(number_unsigned_t) override { return one(); }
  bool number_float(number_float_t, const string_t&) override { return one(); }
  bool string(string_t&) override { return one(); }
  bool binary(binary_t&) override { return one(); }
  bool start_object(std::size_t) override { return one(); }
  bool key(string_t&) override { return one(); }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return one(); }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool one() {
    if (++count_ <= limit_) return true;
    over_ = true;
    return false;
  }
  std::size_t limit_;
  std::size_t count_ = 0;
  bool over_ = false;
};

}  // namespace

std::size_t json_value_limit(std::size_t text_bytes) { return std::max(kMinJsonValueLimit, text_bytes / 16); }

ParsedMessage parse_message(std::string_view text) {
  ParsedMessage parsed;
  if (!json_nesting_within(text)) {
    parsed.error = jsonrpc::error_response(std::nullopt, jsonrpc::kParseError, "Parse error: nesting too deep");
    return parsed;
  }
  ValueCounter counter(json_value_limit(text.size()));
  json::sax_parse(text, &counter, nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (counter.over()) {
    parsed.error = jsonrpc::error_response(std::nullopt, jsonrpc::kParseError, "Parse error: too many values");
    return parsed;
  }
  parsed.message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.message.is_discarded())
    parsed.error = jsonrpc::error_response(std::nullopt, jsonrpc::kParseError, "Parse error");
  return parsed;
}

std::optional<std::string> Session::protocol_version() const { return impl_->session_version; }
std::size_t Session::calls_in_flight() const { return impl_->inflight.size(); }

void Session::cancel_all() {
  for (auto& [key, call] : impl_->inflight) cancel_call(*call);
}

InputCalls Session::handle(const Incoming& input, Outlet outlet) {
  auto& session = *impl_;
  auto route = std::make_shared<Route>();
  route->outlet = std::move(outlet);
  InputCalls calls;
  calls.route_ = route;
  if (input.is_batch()) {
    // Batches exist only in the 2025-03-26 revision.
    if (input.heads().empty() || session.session_version != "2025-03-26") {
      Impl::answer(route, jsonrpc::error_response(std::nullopt, jsonrpc::kInvalidRequest, "Invalid Request"));
      return calls;
    }
    route->batch = true;
    route->outstanding = input.heads().size();
  }
  for (const MessageHead& head : input.heads()) session.dispatch(head, route);
  return calls;
}

namespace {
const json kNoParams = json::object();
}  // namespace

void Session::Impl::dispatch(const MessageHead& head, const AnswerRoute& reply) {
  if (!head.is_object) {
    answer(reply, jsonrpc::error_response(std::nullopt, jsonrpc::kInvalidRequest, "Invalid Request"));
    return;
  }
  if (head.is_response) {
    answer(reply, std::nullopt);  // a response from the client; we never ask anything
    return;
  }
  if (!head.jsonrpc_2 || !head.method || (head.has_id && !head.id)) {
    answer(reply, jsonrpc::error_response(head.id, jsonrpc::kInvalidRequest, "Invalid Request"));
    return;
  }
  const json& params = head.params ? *head.params : kNoParams;
  if (!head.has_id) {
    if (*head.method == "notifications/cancelled") cancelled(params);  // every other notification changes nothing
    answer(reply, std::nullopt);
    return;
  }
  if (!params.is_object()) {
    answer(reply, jsonrpc::error_response(head.id, jsonrpc::kInvalidParams, "Invalid params"));
    return;
  }
  dispatch_request(head, params, reply);
}

namespace {
constexpr const char* kMetaCapabilities = "io.modelcontextprotocol/clientCapabilities";
constexpr const char* kMetaClientInfo = "io.modelcontextprotocol/clientInfo";
constexpr const char* kMetaServerInfo = "io.modelcontextprotocol/serverInfo";
}  // namespace

bool is_handshake_version(std::string_view version) {
  for (const char* v : kHandshakeVersions)
    if (version == v) return true;
  return false;
}

json supported_versions() {
  json list = json::array({kHandshakeFreeVersion});
  for (const char* v : kHandshakeVersions) list.push_back(v);
  return list;
}

Session::Impl::Era Session::Impl::era_of(const MessageHead& head, const AnswerRoute& reply) {
  if (!head.meta || !head.meta_version) return Era::Handshake;
  const json& version = *head.meta_version;
  const json& id = *head.id;
  // A handshake revision named per request changes nothing: that client has its session.
  if (version.is_string() && is_handshake_version(version.get_ref<const std::string&>())) return Era::Handshake;
  if (version != kHandshakeFreeVersion) {
    answer(reply, jsonrpc::error_response(id, jsonrpc::kUnsupportedVersion, "Unsupported protocol version",
                                          json{{"supported", supported_versions()}, {"requested", version}}));
    return Era::Refused;
  }
  const auto capabilities = head.meta->find(kMetaCapabilities);
  if (capabilities == head.meta->end() || !capabilities->is_object()) {
    answer(reply, jsonrpc::error_response(id, jsonrpc::kInvalidParams,
                                          std::string("Invalid params: _meta lacks ") + kMetaCapabilities));
    return Era::Refused;
  }
  if (const auto info = head.meta->find(kMetaClientInfo); info != head.meta->end() && core->log)
    core->log("Modern client request", {{"method", *head.method}, {"clientInfo", *info}});
  return Era::HandshakeFree;
}

json Session::Impl::handshake_free_result(json result, bool cacheable) const {
  result["resultType"] = "complete";
  if (cacheable) {
    result["ttlMs"] = kCacheTtlMs;
    result["cacheScope"] = "public";
  }
  result["_meta"] = {{kMetaServerInfo, {{"name", core->info.name}, {"version", core->info.version}}}};
  return result;
}

json Session::Impl::discovery() const {
  return handshake_free_result({{"supportedVersions", supported_versions()},
                        {"capabilities", {{"tools", json::object()}}}},
                       true);
}

// The requests the server answers, and the rules each keeps.
const Session::Impl::RequestRule* Session::Impl::rule_for(std::string_view method) {
  static const RequestRule kRequests[] = {
      {"initialize", false, false, &Impl::initialize},
      {"ping", true, false, &Impl::ping},
      {"server/discover", true, true, &Impl::discover},
      {"tools/list", true, true, &Impl::list_tools},
      {"tools/call", true, true, &Impl::call_tool},
  };
  for (const auto& rule : kRequests)
    if (rule.method == method) return &rule;
  return nullptr;
}

void Session::Impl::dispatch_request(const MessageHead& head, const json& params, const AnswerRoute& reply) {
  const RequestRule* rule = rule_for(*head.method);
  const Era era = rule && !rule->names_revision ? Era::Handshake : era_of(head, reply);
  if (era == Era::Refused) return;
  const bool handshake_free = era == Era::HandshakeFree;
  if (!rule || (handshake_free && !rule->handshake_free)) {
    answer(reply, jsonrpc::error_response(*head.id, jsonrpc::kMethodNotFound, "Method not found"));
    return;
  }
  (this->*rule->handle)(Request{*head.id, params, head, handshake_free, reply});
}

void Session::Impl::discover(const Request& request) {
  answer(request.reply, jsonrpc::result_response(request.id, discovery()));
}

void Session::Impl::ping(const Request& request) {
  answer(request.reply, jsonrpc::result_response(request.id, json::object()));
}

void Session::Impl::initialize(const Request& request) {
  // The revision that has batches forbids initialize in one: the session keeps its revision.
  if (request.reply->batch) {
    answer(request.reply, jsonrpc::error_response(request.id, jsonrpc::kInvalidRequest,
                                                  "Invalid Request: initialize must not be part of a batch"));
    return;
  }
  const auto v = request.params.find("protocolVersion");
  std::string version = kHandshakeVersions[0];
  if (v != request.params.end() && v->is_string() && is_handshake_version(v->get_ref<const std::string&>()))
    version = v->get<std::string>();
  session_version = version;
  answer(request.reply, jsonrpc::result_response(
                            request.id, {{"protocolVersion", version},
                                         {"capabilities", {{"tools", {{"listChanged", false}}}}},
                                         {"serverInfo", {{"name", core->info.name}, {"version", core->info.version}}}}));
}

void Session::Impl::list_tools(const Request& request) {
  if (request.params.contains("cursor")) {
    answer(request.reply, jsonrpc::error_response(request.id, jsonrpc::kInvalidParams, "Invalid params: unknown cursor"));
    return;
  }
  try {
    json tools = core->list_tools ? core->list_tools() : json::array();
    json result = {{"tools", std::move(tools)}};
    answer(request.reply, jsonrpc::result_response(
                              request.id, request.handshake_free ? handshake_free_result(std::move(result), true)
                                                                 : std::move(result)));
  } catch (...) {
    answer(request.reply, jsonrpc::error_response(request.id, jsonrpc::kInternalError, "Internal error"));
  }
}

void Session::Impl::cancelled(const json& params) {
  if (!params.is_object()) return;
  const auto rid = params.find("requestId");
  if (rid == params.end() || !(rid->is_string() || rid->is_number_integer())) return;
  auto [first, last] = inflight.equal_range(rid->dump());
  for (auto it = first; it != last; ++it) cancel_call(*it->second);
}

void Session::Impl::call_tool(const Request& request) {
  const json& params = request.params;
  const auto name = params.find("name");
  const auto args = params.find("arguments");
  if (name == params.end() || !name->is_string() || (args != params.end() && !args->is_object())) {
    answer(request.reply, jsonrpc::error_response(request.id, jsonrpc::kInvalidParams, "Invalid params"));
    return;
  }
  std::optional<json> token;
  if (const json* t = request.head.progress_token; t && (t->is_string() || t->is_number_integer())) token = *t;

  auto entry = std::make_shared<CallInFlight>();
  std::string key = request.id.dump();
  inflight.emplace(key, entry);
  request.reply->calls.push_back(entry);
  entry->task = core->calls.spawn(run_call(entry, std::move(key), request.id, name->get<std::string>(),
                                           args == params.end() ? json::object() : *args, std::move(token),
                                           request.reply, request.handshake_free));
}

asio::awaitable<void> Session::Impl::run_call(std::shared_ptr<CallInFlight> entry, std::string key,
                                              json id, std::string name, json arguments,
                                              std::optional<json> progress_token, AnswerRoute reply,
                                              bool handshake_free) {
  auto self = shared_from_this();
  std::optional<json> response;
  CallContext context([reply](const json& m) {
    if (reply->outlet.notify) reply->outlet.notify(m);
  }, std::move(progress_token));
  try {
    ToolCallResult outcome;
    if (core->call_tool) outcome = co_await core->call_tool(name, arguments, context);
    json result = {{"content", std::move(outcome.content)}};
    // Marked only when set: a result that reports success carries no isError at all.
    if (outcome.is_error) result["isError"] = true;
    response = jsonrpc::result_response(id, handshake_free ? handshake_free_result(std::move(result), false) : std::move(result));
  } catch (...) {
    response = jsonrpc::error_response(id, jsonrpc::kInternalError, "Internal error");
  }
  context.finish();
  auto [first, last] = inflight.equal_range(key);
  for (auto it = first; it != last; ++it)
    if (it->second == entry) {
      inflight.erase(it);
      break;
    }
  // A cancelled request is not answered.
  answer(reply, entry->cancelled ? std::nullopt : std::move(response));
}

}  // namespace kavro::mcp
