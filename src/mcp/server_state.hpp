#pragma once
// The inside of the server (mcp_server.cpp): what every session shares with its server.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>

#include "mcp/mcp_server.hpp"
#include "mcp/task_group.hpp"

namespace kavro::mcp {

// An input of this many bytes or more is large.
inline constexpr std::size_t kLargeInput = 1024 * 1024;

struct Server::State : std::enable_shared_from_this<Server::State> {
  State(boost::asio::any_io_executor ex, Implementation i) : executor(ex), info(std::move(i)), calls(ex) {}

  boost::asio::any_io_executor executor;
  Implementation info;
  ListToolsHandler list_tools;
  CallToolHandler call_tool;
  ListResourcesHandler list_resources;
  ReadResourceHandler read_resource;
  json extensions = json::object();
  LogSink log;
  TaskGroup calls;

  // What the server announces it can do.
  json capabilities(bool handshake) const;
  // Of a client's capabilities, what the server reads: its announcements of the extensions the
  // server declares, with the MIME types both name. Nothing else is kept (a client's capabilities
  // may be megabytes, and a session keeps them for every call).
  json understood(const json& client) const;

  // A moment after a large input was handled (once its answer has been written, too), the heap
  // gives the memory it freed back to the system: what megabytes of input took is not kept.
  void give_back_memory_soon();
  boost::asio::steady_timer give_back_timer{executor};
  bool give_back_pending = false;
};

}  // namespace kavro::mcp
