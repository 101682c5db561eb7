// A session's side of the protocol: every message of every transport comes in through
// Session::handle, is checked, and goes to its method by a table; tools/call runs as a task of its
// own, which notifications/cancelled ends.
#include <boost/asio/this_coro.hpp>

#include "mcp/jsonrpc.hpp"
#include "mcp/revisions.hpp"
#include "mcp/session_impl.hpp"

namespace kavro::mcp {

namespace asio = boost::asio;

// Empty until initialize has chosen a revision; handshake-free requests leave it as it is.
std::optional<std::string> Session::protocol_version() const { return impl_->session_version; }
// Counts calls, not distinct ids: two running calls with the same id count as two, and a cancelled
// call counts until run_call has erased it.
std::size_t Session::calls_in_flight() const { return impl_->inflight.size(); }

// Erases nothing itself: run_call takes each entry out of the map when its call ends.
void Session::cancel_all() {
  for (auto& [key, call] : impl_->inflight) cancel_call(*call);
}

// The Impl is held by a shared_ptr because its handlers call shared_from_this to stay alive in
// their coroutines.
Session Server::open_session() {
  Session session;
  session.impl_ = std::make_shared<Session::Impl>(state_);
  return session;
}

// All messages of one input share one Route, which carries the outlet, the batch's count and the
// tool calls started. The returned InputCalls holds the same route, so calls that call_tool adds
// to it are reachable from there.
InputCalls Session::handle(const Incoming& input, Outlet outlet) {
  auto& session = *impl_;
  auto route = std::make_shared<Route>();
  route->outlet = std::move(outlet);
  // Holds the server's state, not the session, so the callback does not depend on the session
  // still existing. The limit is inclusive: a text of exactly 1,048,576 bytes counts as large.
  if (input.text_size() >= kLargeInput) route->handled = [core = session.core] { core->give_back_memory_soon(); };
  InputCalls calls;
  calls.route_ = route;
  if (input.is_batch()) {
    // Batches exist only in the 2025-03-26 revision.
    if (input.heads().empty() || session.session_version != "2025-03-26") {
      // The whole batch gets one error without an id, and none of its messages is dispatched.
      // Before initialize the session has no version, so a batch is refused then too.
      deliver(route, jsonrpc::error_response(std::nullopt, jsonrpc::kInvalidRequest, "Invalid Request"));
      return calls;
    }
    // Both are set before the first dispatch, because many messages are answered before dispatch
    // returns. A batch of three starts at 3, so each message must reach deliver exactly once, with
    // nullopt when it has no answer.
    route->batch = true;
    route->outstanding = input.heads().size();
  }
  for (const MessageHead& head : input.heads()) session.dispatch(head, route);
  return calls;
}

namespace {
// Has static lifetime, so that dispatch can bind a reference to it when a message has no params.
const json kNoParams = json::object();
}  // namespace

// Sorts a message into invalid, response, notification or request, and delivers once on each path
// that does not hand it on. What passes on to dispatch_request has a string method, a valid id and
// object params, which the code there relies on.
void Session::Impl::dispatch(const MessageHead& head, const AnswerRoute& reply) {
  if (!head.is_object) {
    deliver(reply, jsonrpc::error_response(std::nullopt, jsonrpc::kInvalidRequest, "Invalid Request"));
    return;
  }
  // Tested before the jsonrpc version, so that even a malformed response is dropped and not
  // answered with an error.
  if (head.is_response) {
    deliver(reply, std::nullopt);  // a response from the client; we never ask anything
    return;
  }
  // For {"jsonrpc": "2.0", "id": 1.5, "method": "ping"} has_id is true but id is empty, so the
  // error goes out without an id. With a valid id and a wrong version, the error carries the id.
  if (!head.jsonrpc_2 || !head.method || (head.has_id && !head.id)) {
    deliver(reply, jsonrpc::error_response(head.id, jsonrpc::kInvalidRequest, "Invalid Request"));
    return;
  }
  const json& params = head.params ? *head.params : kNoParams;
  // Comes before the check of params, as a notification gets no error back even when its params
  // are an array; cancelled checks their type itself.
  if (!head.has_id) {
    if (*head.method == "notifications/cancelled") cancelled(params);  // every other notification changes nothing
    deliver(reply, std::nullopt);
    return;
  }
  if (!params.is_object()) {
    deliver(reply, jsonrpc::error_response(head.id, jsonrpc::kInvalidParams, "Invalid params"));
    return;
  }
  dispatch_request(head, params, reply);
}

// Names the server briefly, by name and version; discover calls the free function instead, to give
// the full description.
json Session::Impl::handshake_free_result(json result, bool cacheable) const {
  return mcp::handshake_free_result(std::move(result), cacheable, {{"name", core->info.name}, {"version", core->info.version}});
}

// The requests the server answers, and the rules each keeps.
const Session::Impl::RequestRule* Session::Impl::rule_for(std::string_view method) {
  // The flags are names_revision, handshake_free and resources, in that order. ping may name the
  // handshake-free revision but does not exist in it, so such a request is told the method is not
  // found.
  static const RequestRule kRequests[] = {
      {"initialize", false, false, false, &Impl::initialize},
      {"ping", true, false, false, &Impl::ping},
      {"server/discover", true, true, false, &Impl::discover},
      {"tools/list", true, true, false, &Impl::list_tools},
      {"tools/call", true, true, false, &Impl::call_tool},
      {"resources/list", true, true, true, &Impl::list_resources},
      {"resources/templates/list", true, true, true, &Impl::list_resource_templates},
      {"resources/read", true, true, true, &Impl::read_resource},
  };
  for (const auto& rule : kRequests)
    if (rule.method == method) return &rule;
  return nullptr;
}

namespace {

// An answer of the handshake-free revision with the HTTP status it asks for.
Outgoing with_status(json response, int status) {
  Outgoing answer(std::move(response));
  answer.http_status = status;
  return answer;
}

}  // namespace

// Settles the revision first, then whether the method exists in it, then calls the handler. An
// unknown method with an unsupported revision is therefore answered with the revision error, which
// tells the client what it can speak.
void Session::Impl::dispatch_request(const MessageHead& head, const json& params, const AnswerRoute& reply) {
  const RequestRule* rule = rule_for(*head.method);
  // Starts as a handshake revision, which is what initialize keeps when its _meta names a revision
  // other than the handshake-free one.
  RequestRevision revision;
  // (The handshake reads no revision from _meta, but the handshake-free one, which has none.)
  if (!rule || rule->names_revision || names_handshake_free(head)) revision = revision_of(head);
  // The refusal is already a full error response with its status, so it is sent as it is.
  if (revision.refusal) {
    deliver(reply, std::move(*revision.refusal));
    return;
  }
  // True only after revision_of has found _meta and an object of capabilities in it, so the
  // lookups in head.meta below need no check of their own.
  const bool handshake_free = revision.handshake_free;
  // Discovery belongs to the handshake-free revision alone: its request names it, as every one does.
  if (!handshake_free && *head.method == "server/discover" && !names_handshake_revision(head)) {
    // Reached when no version was named. A discovery that names a handshake revision passes, and
    // discover answers it in the handshake-free shape all the same.
    deliver(reply, with_status(jsonrpc::error_response(*head.id, jsonrpc::kInvalidParams,
                                                       std::string("Invalid params: _meta lacks ") + kMetaVersion),
                               400));
    return;
  }
  if (handshake_free && core->log)
    if (const auto info = head.meta->find(kMetaClientInfo); info != head.meta->end())
      core->log("Modern client request", {{"method", *head.method}, {"clientInfo", *info}});
  // Both handlers are needed: a server that can list resources but not read them, or the reverse,
  // has none of the resource methods.
  const bool resources = core->list_resources && core->read_resource;
  // The test for a null rule must stay first, since the others dereference it.
  if (!rule || (handshake_free && !rule->handshake_free) || (rule->resources && !resources)) {
    // Over HTTP the handshake-free revision answers a method it does not have with 404 too.
    deliver(reply, with_status(jsonrpc::error_response(*head.id, jsonrpc::kMethodNotFound, "Method not found"),
                               handshake_free ? 404 : 0));
    return;
  }
  // The client's capabilities: those of its handshake, or, without one, those its request names.
  const json named = handshake_free ? core->understood(*head.meta->find(kMetaCapabilities)) : json();
  (this->*rule->handle)(Request{*head.id, params, head, handshake_free, reply, handshake_free ? named : client_capabilities});
}

// For handlers that have their result at once; the coroutines call result themselves, because the
// Request is gone by the time they finish.
void Session::Impl::answer(const Request& request, json result, bool cacheable) {
  deliver(request.reply, this->result(request.id, std::move(result), request.handshake_free, cacheable));
}

// Works on the message inside the Outgoing, so an http_status set by the resource handler
// survives. The revision's fields go in before the response is built around them, as they belong
// to the result and not to the envelope.
Outgoing Session::Impl::result(const json& id, Outgoing result, bool handshake_free, bool cacheable) const {
  if (handshake_free) result.message = handshake_free_result(std::move(result.message), cacheable);
  result.message = jsonrpc::result_response(id, std::move(result.message));
  return result;
}

// Does not go through answer: the shape is the handshake-free one whatever request.handshake_free
// says, and the server is described by more than its name and version.
void Session::Impl::discover(const Request& request) {
  // Who the server is, in full: what a host shows of it too.
  json info = {{"name", core->info.name}};
  // Title and icons are left out when empty, so a client does not see blank values.
  if (!core->info.title.empty()) info["title"] = core->info.title;
  info["version"] = core->info.version;
  if (!core->info.icons.empty()) info["icons"] = core->info.icons;
  deliver(request.reply, jsonrpc::result_response(
                             request.id, mcp::handshake_free_result({{"supportedVersions", supported_versions()},
                                                                     {"capabilities", core->capabilities(false)}},
                                                                    true, info)));
}

void Session::Impl::ping(const Request& request) {
  deliver(request.reply, jsonrpc::result_response(request.id, json::object()));
}

// Sets the session's revision and capabilities, which later handshake requests and the batch check
// in handle depend on. A later initialize replaces the revision.
void Session::Impl::initialize(const Request& request) {
  // The revision that has batches forbids initialize in one: the session keeps its revision.
  if (request.reply->batch) {
    deliver(request.reply, jsonrpc::error_response(request.id, jsonrpc::kInvalidRequest,
                                                  "Invalid Request: initialize must not be part of a batch"));
    return;
  }
  const auto v = request.params.find("protocolVersion");
  // The newest handshake revision is the fallback, not an error: a client that asks for
  // "2023-01-01" is offered "2025-11-25", and the session keeps that.
  std::string version = kHandshakeVersions[0];
  if (v != request.params.end() && v->is_string() && is_handshake_version(v->get_ref<const std::string&>()))
    version = v->get<std::string>();
  session_version = version;
  // Without an object here the session keeps the capabilities it had, at first an empty object.
  if (const auto c = request.params.find("capabilities"); c != request.params.end() && c->is_object())
    client_capabilities = core->understood(*c);
  deliver(request.reply, jsonrpc::result_response(
                            request.id, {{"protocolVersion", version},
                                         {"capabilities", core->capabilities(true)},
                                         {"serverInfo", {{"name", core->info.name}, {"version", core->info.version}}}}));
}

void Session::Impl::list_tools(const Request& request) {
  // The list is always sent whole and no answer gives out a cursor, so a cursor from a client
  // cannot be one of ours.
  if (request.params.contains("cursor")) {
    deliver(request.reply, jsonrpc::error_response(request.id, jsonrpc::kInvalidParams, "Invalid params: unknown cursor"));
    return;
  }
  // The handler runs here, not in a task, so an exception must be caught before it leaves dispatch
  // and keeps the rest of a batch from being handled.
  try {
    json tools = core->list_tools ? core->list_tools(request.client_capabilities) : json::array();
    // Cacheable: what a client sees depends on nothing but what it announces.
    answer(request, {{"tools", std::move(tools)}}, true);
  } catch (...) {
    deliver(request.reply, jsonrpc::error_response(request.id, jsonrpc::kInternalError, "Internal error"));
  }
}

void Session::Impl::list_resources(const Request& request) {
  if (request.params.contains("cursor")) {
    deliver(request.reply, jsonrpc::error_response(request.id, jsonrpc::kInvalidParams, "Invalid params: unknown cursor"));
    return;
  }
  // The id and the route are copied into the coroutine, which may outlive the Request and the
  // input its references point into.
  core->calls.spawn(answer_listing(shared_from_this(), request.id, request.reply, request.handshake_free));
}

// A server with resources but no templates says so with an empty list, which a client can tell
// from a missing method.
void Session::Impl::list_resource_templates(const Request& request) {
  answer(request, {{"resourceTemplates", json::array()}}, true);
}

void Session::Impl::read_resource(const Request& request) {
  const auto uri = request.params.find("uri");
  if (uri == request.params.end() || !uri->is_string()) {
    deliver(request.reply, jsonrpc::error_response(request.id, jsonrpc::kInvalidParams, "Invalid params"));
    return;
  }
  // The uri is copied out of params for the same reason as the id: the message may be gone when
  // the handler resumes.
  core->calls.spawn(answer_read(shared_from_this(), request.id, uri->get<std::string>(), request.reply,
                                request.handshake_free));
}

// (The session is held to the end: the answer is shaped by its revision.)
asio::awaitable<void> Session::Impl::answer_listing(std::shared_ptr<Impl> self, json id, AnswerRoute reply,
                                                    bool handshake_free) {
  // Stays empty only when the handler threw, so an empty list of resources is still a successful
  // answer.
  std::optional<json> resources;
  try {
    resources = co_await self->core->list_resources();
  } catch (...) {
  }
  if (!resources) {
    deliver(reply, jsonrpc::error_response(id, jsonrpc::kInternalError, "Internal error"));
    co_return;
  }
  deliver(reply, self->result(id, json{{"resources", std::move(*resources)}}, handshake_free, true));
}

asio::awaitable<void> Session::Impl::answer_read(std::shared_ptr<Impl> self, json id, std::string uri,
                                                 AnswerRoute reply, bool handshake_free) {
  // Empty means that the resource is unknown, so a handler that threw needs the separate flag:
  // without it, a failure would be reported as "Resource not found".
  std::optional<Outgoing> contents;
  bool failed = false;
  try {
    contents = co_await self->core->read_resource(uri);
  } catch (...) {
    failed = true;
  }
  if (failed) {
    deliver(reply, jsonrpc::error_response(id, jsonrpc::kInternalError, "Internal error"));
  } else if (!contents) {
    // The handshake-free revision names an unknown resource an invalid parameter (-32002 is the
    // handshake revisions' code, which it must not use).
    deliver(reply, jsonrpc::error_response(id, handshake_free ? jsonrpc::kInvalidParams : jsonrpc::kResourceNotFound,
                                           "Resource not found", json{{"uri", uri}}));
  } else {
    // Only the message is wrapped in "contents"; the rest of the handler's Outgoing goes on to the
    // client's answer.
    Outgoing answer = std::move(*contents);
    answer.message = json{{"contents", std::move(answer.message)}};
    deliver(reply, self->result(id, std::move(answer), handshake_free, true));
  }
}

// A malformed notification is ignored without an answer, and so is an id with no call in flight,
// since its range is empty.
void Session::Impl::cancelled(const json& params) {
  if (!params.is_object()) return;
  const auto rid = params.find("requestId");
  if (rid == params.end() || !(rid->is_string() || rid->is_number_integer())) return;
  // Looks up by the id's JSON text, as call_tool stores it: the integer 7 gives 7 and the string
  // gives "7" with its quotes, so they never match each other. If an id is in flight twice, both
  // calls are cancelled.
  auto [first, last] = inflight.equal_range(rid->dump());
  for (auto it = first; it != last; ++it) cancel_call(*it->second);
}

void Session::Impl::call_tool(const Request& request) {
  const json& params = request.params;
  const auto name = params.find("name");
  const auto args = params.find("arguments");
  // Absent arguments become an empty object further down, but arguments that are present and not
  // an object, null included, are refused.
  if (name == params.end() || !name->is_string() || (args != params.end() && !args->is_object())) {
    deliver(request.reply, jsonrpc::error_response(request.id, jsonrpc::kInvalidParams, "Invalid params"));
    return;
  }
  std::optional<json> token;
  // A token of another type is dropped and the call still runs, without one.
  if (const json* t = request.head.progress_token; t && (t->is_string() || t->is_number_integer())) token = *t;

  auto entry = std::make_shared<CallInFlight>();
  std::string key = request.id.dump();
  // Entered in the map and the route before the spawn, so that run_call finds its entry to erase
  // however soon it finishes. The key is copied here, because it is moved into the coroutine next.
  inflight.emplace(key, entry);
  request.reply->calls.push_back(entry);
  // Everything is passed by value, as the Request holds only references that end with the
  // dispatch.
  entry->task = core->calls.spawn(run_call(entry, std::move(key), request.id, name->get<std::string>(),
                                           args == params.end() ? json::object() : *args, std::move(token),
                                           request.reply, request.handshake_free, request.client_capabilities));
}

// Runs the tool and turns its outcome, or what it threw, into one response; all paths then meet at
// the end, where the entry is removed and the route is answered once. A tool that reports failure
// gives a result marked isError, while an exception gives a JSON-RPC error.
asio::awaitable<void> Session::Impl::run_call(std::shared_ptr<CallInFlight> entry, std::string key,
                                              json id, std::string name, json arguments,
                                              std::optional<json> progress_token, AnswerRoute reply,
                                              bool handshake_free, json client) {
  auto self = shared_from_this();
  std::optional<Outgoing> response;
  // The callback holds its own copy of the route, and an outlet without notify drops the messages.
  CallContext context([reply](const json& m) {
    if (reply->outlet.notify) reply->outlet.notify(m);
  }, std::move(progress_token), std::move(client), handshake_free);
  try {
    ToolCallResult outcome;
    if (core->call_tool) outcome = co_await core->call_tool(name, arguments, context);
    json result = {{"content", std::move(outcome.content)}};
    if (outcome.structured) result["structuredContent"] = std::move(*outcome.structured);
    // Marked only when set: a result that reports success carries no isError at all.
    if (outcome.is_error) result["isError"] = true;
    // Never marked cacheable, unlike the lists.
    response = jsonrpc::result_response(id, handshake_free ? handshake_free_result(std::move(result), false) : std::move(result));
  } catch (const MissingClientCapability& missing) {
    // This handler must stay ahead of the general one, which would otherwise turn the missing
    // capability into an internal error.
    response = with_status(jsonrpc::error_response(id, jsonrpc::kMissingClientCapability,
                                                   "Missing required client capability",
                                                   json{{"requiredCapabilities", missing.required}}),
                           400);
  } catch (...) {
    // If a cancellation surfaces as an exception it ends here too; the error built for it is
    // discarded below.
    response = jsonrpc::error_response(id, jsonrpc::kInternalError, "Internal error");
  }
  context.finish();
  // Calls with the same id share a key, so the entry is found by pointer, to leave the others in
  // place. It is removed before the answer goes out, so a client that has its answer no longer has
  // the call counted.
  auto [first, last] = inflight.equal_range(key);
  for (auto it = first; it != last; ++it)
    if (it->second == entry) {
      // The loop must end here, because erasing invalidates the iterator it would advance.
      inflight.erase(it);
      break;
    }
  // A cancelled request is not answered.
  deliver(reply, entry->cancelled ? std::nullopt : std::move(response));
}

}  // namespace kavro::mcp
