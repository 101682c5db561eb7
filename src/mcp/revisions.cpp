/*
 * Decides which revision a request speaks and shapes the results of the handshake-free one.
 * revision_of sorts a request by the version its _meta names: none or a handshake one leaves it to
 * the session, the handshake-free one is accepted when capabilities come with it, and another
 * yields an error response ready to send. The functions change no shared state, so no order of
 * calls is needed.
 */
#include "mcp/revisions.hpp"

#include "mcp/jsonrpc.hpp"

namespace kavro::mcp {

namespace {
constexpr const char* kMetaServerInfo = "io.modelcontextprotocol/serverInfo";
}  // namespace

const char* const kHandshakeVersions[4] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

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

RequestRevision revision_of(const MessageHead& head) {
  if (!head.meta || !head.meta_version) return {};
  const json& version = *head.meta_version;
  // A request that names a version must have a string or integer id by now: it is dereferenced
  // here without a check.
  const json& id = *head.id;
  // A handshake revision named per request changes nothing: that client has its session.
  if (version.is_string() && is_handshake_version(version.get_ref<const std::string&>())) return {};
  // A version that is not a string, such as 5, differs as well and is refused, echoed under
  // "requested".
  if (version != kHandshakeFreeVersion)
    return {false, jsonrpc::error_response(id, jsonrpc::kUnsupportedVersion, "Unsupported protocol version",
                                           json{{"supported", supported_versions()}, {"requested", version}})};
  const auto capabilities = head.meta->find(kMetaCapabilities);
  if (capabilities == head.meta->end() || !capabilities->is_object()) {
    Outgoing refusal(jsonrpc::error_response(id, jsonrpc::kInvalidParams,
                                             std::string("Invalid params: _meta lacks ") + kMetaCapabilities));
    refusal.http_status = 400;  // a request the revision calls malformed
    return {false, std::move(refusal)};
  }
  return {true, std::nullopt};
}

bool names_handshake_free(const MessageHead& head) {
  return head.meta_version && *head.meta_version == kHandshakeFreeVersion;
}

bool names_handshake_revision(const MessageHead& head) {
  return head.meta_version && head.meta_version->is_string() &&
         is_handshake_version(head.meta_version->get_ref<const std::string&>());
}

json handshake_free_result(json result, bool cacheable, const json& server_info) {
  result["resultType"] = "complete";
  if (cacheable) {
    result["ttlMs"] = kCacheTtlMs;
    result["cacheScope"] = "public";
  }
  // Replaces a _meta the result already had.
  result["_meta"] = {{kMetaServerInfo, server_info}};
  return result;
}

}  // namespace kavro::mcp
