#pragma once
// A generic MCP server: lifecycle, ping, tools/list, tools/call, resources/list and
// resources/read, extensions the application declares, cancellation and progress, one session
// per client conversation. Clients reach it through an endpoint (mcp/endpoint.hpp): one
// session over lines (stdio), or one per client over Streamable HTTP. It knows nothing of what
// the tools do. (The revisions it speaks: mcp/revisions.hpp; reading a message's text within
// limits: mcp/message_parsing.hpp.)
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "mcp/json.hpp"
#include "mcp/message_head.hpp"
#include "mcp/wire.hpp"

namespace kavro::mcp {

struct Implementation {
  std::string name;
  std::string version;
  // What a host shows: a title and icons (Icon records), named where the client asks who the
  // server is (discovery).
  std::string title = {};
  json icons = json::array();
};

// Whether the client's capabilities announce the extension (capabilities.extensions[id] is an
// object, and lists the MIME type when it names any).
bool announces_extension(const json& client_capabilities, std::string_view id, std::string_view mime_type = {});

// What a tool call throws when it needs a capability the request's client did not declare (only
// a request of the handshake-free revision is answered so: its client says what it can in each
// request). `required`: the capabilities, as ClientCapabilities name them.
class MissingClientCapability : public std::runtime_error {
 public:
  explicit MissingClientCapability(json required_capabilities)
      : std::runtime_error("missing client capability"), required(std::move(required_capabilities)) {}
  json required;
};

// One per tools/call: lets a handler report progress and see whether it was cancelled.
class CallContext {
 public:
  using Sender = std::function<void(const json&)>;
  CallContext(Sender send, std::optional<json> progress_token, json client_capabilities = json::object(),
              bool handshake_free = false)
      : send_(std::move(send)), token_(std::move(progress_token)), client_(std::move(client_capabilities)),
        handshake_free_(handshake_free) {}
  bool wants_progress() const { return token_.has_value(); }
  // What the calling client announced: in its handshake, or in this request's _meta.
  const json& client_capabilities() const { return client_; }
  // Whether the request speaks the handshake-free revision (its _meta names its capabilities).
  bool handshake_free() const { return handshake_free_; }
  // Sends notifications/progress; no-op without a token, after the answer, or when
  // progress does not increase.
  void report_progress(double progress, std::optional<double> total = {},
                       std::optional<std::string> message = {});
  void finish() { finished_ = true; }

 private:
  Sender send_;
  std::optional<json> token_;
  json client_;
  bool handshake_free_;
  std::optional<double> last_;
  bool finished_ = false;
};

// The Tool records to list to a client with these capabilities (an array).
using ListToolsHandler = std::function<json(const json& client_capabilities)>;
// The Resource records (an array), and a resource's contents (an array, whose large texts may
// be shared: mcp/wire.hpp), or nothing for an unknown URI. Both may take their time: they run as
// tasks of their own (nothing else waits for them), and the server's end waits for them as for
// tool calls.
using ListResourcesHandler = std::function<boost::asio::awaitable<json>()>;
using ReadResourceHandler = std::function<boost::asio::awaitable<std::optional<Outgoing>>(const std::string& uri)>;

// What a tool call answers: its content items, and whether they report a failure of the tool
// itself (the result's isError; protocol problems are JSON-RPC errors instead).
struct ToolCallResult {
  ToolCallResult(json content_items = json::array(), bool failed = false)
      : content(std::move(content_items)), is_error(failed) {}
  json content;
  bool is_error;
  // The same as data, for a tool that declares an output schema (structuredContent).
  std::optional<json> structured = std::nullopt;
};

// Parameters are references: the layer awaits the handler at once and keeps both alive.
using CallToolHandler = std::function<boost::asio::awaitable<ToolCallResult>(
    const std::string& name, const json& arguments, CallContext&)>;

// Where the answer to one input goes, and the notifications of the calls it started.
struct Outlet {
  std::function<void(const json&)> notify;
  // Called once: with the answer (a response, or a batch's array of responses), or empty when
  // the input needs none (notifications, responses, cancelled requests).
  std::function<void(std::optional<Outgoing>)> deliver;
};

struct Route;

// The calls one input started. Cancelling them ends their work; they are then not answered.
class InputCalls {
 public:
  void cancel() const;

 private:
  friend class Session;
  std::shared_ptr<Route> route_;
};

// One client's conversation: the revision it negotiated and its calls in flight. Over stdio
// there is one; a transport that serves many clients opens one per client. Every message of
// every transport comes in through handle.
class Session {
 public:
  InputCalls handle(const Incoming& input, Outlet outlet);
  // The revision of the handshake, once there was one.
  std::optional<std::string> protocol_version() const;
  std::size_t calls_in_flight() const;
  // Ends every call of the session; none of them is answered.
  void cancel_all();

 private:
  friend class Server;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class Server {
 public:
  Server(boost::asio::any_io_executor executor, Implementation info);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void on_list_tools(ListToolsHandler handler);
  void on_call_tool(CallToolHandler handler);
  // With these set, the server announces resources and answers resources/list and /read.
  void on_list_resources(ListResourcesHandler handler);
  void on_read_resource(ReadResourceHandler handler);
  // An extension the server supports, announced with its settings in the handshake's and the
  // discovery's capabilities.
  void declare_extension(const std::string& id, json settings = json::object());
  // Where the layer's own diagnostics go (for example the clientInfo of a handshake-free request).
  using LogSink = std::function<void(const std::string& message, const json& fields)>;
  void on_log(LogSink sink);

  // A new conversation.
  Session open_session();

  // The calls of every session that have not ended yet, and their end.
  std::size_t requests_in_flight() const;
  boost::asio::awaitable<void> calls_finished();

 private:
  friend class Session;
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kavro::mcp
