#pragma once
// The sessions of the HTTP transport, by Mcp-Session-Id. A full table makes room by dropping the
// least recently used session that has no call in flight; that client gets 404 and starts anew,
// as the transport's rules foresee.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "mcp/mcp_server.hpp"

namespace kavro::mcp {

class HttpSessionTable {
 public:
  explicit HttpSessionTable(std::size_t limit) : limit_(limit) {}

  // A new session under a fresh random id; empty when every session is busy and none can go.
  std::optional<std::string> create(Server& server);
  // The session, marked as used now; null when unknown.
  Session* find(const std::string& id);
  // Ends the session and its calls; false when unknown.
  bool erase(const std::string& id);
  void clear();

 private:
  struct Entry {
    Session session;
    std::uint64_t used = 0;
  };
  std::size_t limit_;
  std::uint64_t clock_ = 0;
  std::map<std::string, Entry> entries_;
};

}  // namespace kavro::mcp
