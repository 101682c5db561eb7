#pragma once
// The inside of a session (session.cpp): what one session keeps, and how it answers each method.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/answer_route.hpp"
#include "mcp/mcp_server.hpp"
#include "mcp/server_state.hpp"
#include "mcp/task_group.hpp"

namespace kavro::mcp {

struct Session::Impl : std::enable_shared_from_this<Session::Impl> {
  explicit Impl(std::shared_ptr<Server::State> c) : core(std::move(c)) {}

  std::shared_ptr<Server::State> core;
  std::optional<std::string> session_version;
  json client_capabilities = json::object();  // as the handshake announced them, understood
  std::multimap<std::string, std::shared_ptr<CallInFlight>> inflight;

  void dispatch(const MessageHead& head, const AnswerRoute& reply);
  void dispatch_request(const MessageHead& head, const json& params, const AnswerRoute& reply);
  json handshake_free_result(json result, bool cacheable) const;

  // A request as its method's handler sees it.
  struct Request {
    const json& id;
    const json& params;
    const MessageHead& head;
    bool handshake_free;
    const AnswerRoute& reply;
    const json& client_capabilities;  // the handshake's, or this request's _meta's
  };
  void initialize(const Request& request);
  void ping(const Request& request);
  void discover(const Request& request);
  void list_tools(const Request& request);
  void call_tool(const Request& request);
  void list_resources(const Request& request);
  void list_resource_templates(const Request& request);
  void read_resource(const Request& request);
  void cancelled(const json& params);
  // The answer of a request, shaped for its revision.
  void answer(const Request& request, json result, bool cacheable);
  Outgoing result(const json& id, Outgoing result, bool handshake_free, bool cacheable) const;
  static boost::asio::awaitable<void> answer_listing(std::shared_ptr<Impl> self, json id, AnswerRoute reply,
                                                     bool handshake_free);
  static boost::asio::awaitable<void> answer_read(std::shared_ptr<Impl> self, json id, std::string uri,
                                                  AnswerRoute reply, bool handshake_free);

  // A request method's rules: whether its _meta may name the handshake-free revision (all but
  // the handshake itself may), whether it exists in that revision, and whether only a server
  // that serves resources has it.
  struct RequestRule {
    std::string_view method;
    bool names_revision;
    bool handshake_free;
    bool resources;
    void (Impl::*handle)(const Request&);
  };
  static const RequestRule* rule_for(std::string_view method);

  boost::asio::awaitable<void> run_call(std::shared_ptr<CallInFlight> inflight, std::string key, json id,
                                        std::string name, json arguments, std::optional<json> progress_token,
                                        AnswerRoute reply, bool handshake_free, json client_capabilities);
};

}  // namespace kavro::mcp
