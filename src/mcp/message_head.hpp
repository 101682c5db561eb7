#pragma once
// What the layer and the transports look at in a JSON-RPC message (its id, method, params and
// their _meta), read once when the message arrives and handed on with it.
#include <optional>
#include <string>
#include <vector>

#include "mcp/json.hpp"

namespace kavro::mcp {

// Where a request of the handshake-free revision names, in params._meta, its revision, the
// client's capabilities and the client.
inline constexpr const char* kMetaVersion = "io.modelcontextprotocol/protocolVersion";
inline constexpr const char* kMetaCapabilities = "io.modelcontextprotocol/clientCapabilities";
inline constexpr const char* kMetaClientInfo = "io.modelcontextprotocol/clientInfo";

struct MessageHead {
  bool is_object = false;
  bool jsonrpc_2 = false;                 // "jsonrpc": "2.0"
  bool has_id = false;
  std::optional<json> id;                 // the id, when it is a string or an integer
  bool has_method = false;
  const std::string* method = nullptr;    // the method, when it is a string
  bool is_response = false;               // no method, and a result or an error
  const json* params = nullptr;           // as given; null when absent
  const json* meta = nullptr;             // params._meta, when both are objects
  const json* meta_version = nullptr;     // the revision _meta names, as given
  const json* progress_token = nullptr;   // _meta's progressToken, as given

  bool is_request() const { return has_id && has_method; }
};

// One input: a message or a batch, and the head of each message in it (pointing into it). Moved,
// never copied, so that the heads keep pointing into the message they were read from.
class Incoming {
 public:
  // `text_size`: the bytes of the text it was read from.
  explicit Incoming(json message, std::size_t text_size = 0);
  Incoming(Incoming&&) = default;
  Incoming& operator=(Incoming&&) = default;
  Incoming(const Incoming&) = delete;
  Incoming& operator=(const Incoming&) = delete;

  const json& message() const { return message_; }
  bool is_batch() const { return message_.is_array(); }
  std::size_t text_size() const { return text_size_; }
  // One head for a message; one per element for a batch.
  const std::vector<MessageHead>& heads() const { return heads_; }

 private:
  json message_;
  std::size_t text_size_;
  std::vector<MessageHead> heads_;
};

}  // namespace kavro::mcp
