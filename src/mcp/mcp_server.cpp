// The server object: the handlers the application gave it, its sessions and their calls; and a
// call's progress reports.
#include <cmath>

#include "mcp/server_state.hpp"
#include "platform/heap.hpp"

namespace kavro::mcp {

namespace asio = boost::asio;

void CallContext::report_progress(double progress, std::optional<double> total,
                                  std::optional<std::string> message) {
  if (!token_ || finished_ || (last_ && progress <= *last_)) return;
  last_ = progress;
  // Whole numbers go out as integers (500, not 500.0).
  auto number = [](double v) -> json {
    // Below 9e15 (under 2^53) a double holds whole numbers exactly and they fit a long long; the
    // bound also keeps infinity out of the cast. NaN fails the first test, and 0.5 stays a double.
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
void Server::on_list_resources(ListResourcesHandler handler) { state_->list_resources = std::move(handler); }
void Server::on_read_resource(ReadResourceHandler handler) { state_->read_resource = std::move(handler); }
// Declaring the same id again replaces its settings.
void Server::declare_extension(const std::string& id, json settings) { state_->extensions[id] = std::move(settings); }

json Server::State::capabilities(bool handshake) const {
  // The handshake says that the lists never change; discovery names the capabilities alone.
  json out = {{"tools", handshake ? json{{"listChanged", false}} : json::object()}};
  // Resources are announced only when they can be both listed and read; one handler alone is not
  // enough.
  if (list_resources && read_resource) out["resources"] = handshake ? json{{"listChanged", false}} : json::object();
  if (!extensions.empty()) out["extensions"] = extensions;
  return out;
}

// Requests made while the timer runs share its one release and do not push it back: calls at 0, 40
// and 90 ms give one release at about 100 ms.
void Server::State::give_back_memory_soon() {
  if (give_back_pending) return;
  give_back_pending = true;
  give_back_timer.expires_after(std::chrono::milliseconds(100));
  // The weak pointer lets the state go away while the timer is pending; the handler then does
  // nothing.
  give_back_timer.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    const auto state = weak.lock();
    if (!state || ec) return;
    state->give_back_pending = false;
    give_back_free_memory();
  });
}

// Intersects the declared extensions with those the client announces. If the server offers types A
// and B and the client lists B and C, only B is kept; a client that lists no types gets both. With
// nothing in common the result is an empty object, without an "extensions" key.
json Server::State::understood(const json& client) const {
  json kept = json::object();
  for (auto declared = extensions.begin(); declared != extensions.end(); ++declared) {
    const std::string& id = declared.key();
    if (!announces_extension(client, id)) continue;
    // Of the MIME types, those the server offers too; an extension of other types only is none.
    const auto types = declared->find("mimeTypes");
    // With no type list on the server's side the client's announcement is enough; the entry is an
    // empty object, not the server's settings.
    if (types == declared->end() || !types->is_array()) {
      kept["extensions"][id] = json::object();
      continue;
    }
    json shared = json::array();
    for (const json& type : *types)
      if (type.is_string() && announces_extension(client, id, type.get_ref<const std::string&>())) shared.push_back(type);
    if (!shared.empty()) kept["extensions"][id] = {{"mimeTypes", std::move(shared)}};
  }
  return kept;
}

// The client's JSON can have any shape, so each level is checked before it is searched, and a
// wrong shape counts as not announced.
bool announces_extension(const json& client_capabilities, std::string_view id, std::string_view mime_type) {
  if (!client_capabilities.is_object()) return false;
  const auto extensions = client_capabilities.find("extensions");
  if (extensions == client_capabilities.end() || !extensions->is_object()) return false;
  const auto extension = extensions->find(std::string(id));
  if (extension == extensions->end() || !extension->is_object()) return false;
  const auto types = extension->find("mimeTypes");
  // An empty mime_type asks about the extension alone, and a client that names no types is taken
  // to accept every one. An empty list, though, matches no type.
  if (mime_type.empty() || types == extension->end() || !types->is_array()) return true;
  for (const json& type : *types)
    if (type.is_string() && type.get_ref<const std::string&>() == mime_type) return true;
  return false;
}
std::size_t Server::requests_in_flight() const { return state_->calls.running(); }
// The coroutine body starts only when awaited, so the Server must still exist then.
asio::awaitable<void> Server::calls_finished() { co_await state_->calls.wait_all(); }

}  // namespace kavro::mcp
