#pragma once
// The protocol revisions the server speaks, and what each asks of a request and of its answer:
// the handshake revisions (initialize opens a session that keeps one), and the handshake-free
// revision, whose every request names it and the client's capabilities in params._meta and whose
// every answer says what it is and who made it.
#include <optional>
#include <string>
#include <string_view>

#include "mcp/json.hpp"
#include "mcp/message_head.hpp"
#include "mcp/wire.hpp"

namespace kavro::mcp {

// The revisions the handshake accepts, newest first.
extern const char* const kHandshakeVersions[4];
// The revision without a handshake.
inline constexpr const char* kHandshakeFreeVersion = "2026-07-28";
// How long a client may cache the tool list and the discovery answer: they never change while
// the process runs.
inline constexpr long long kCacheTtlMs = 24LL * 60 * 60 * 1000;

// Every revision the server speaks, newest first.
json supported_versions();
bool is_handshake_version(std::string_view version);

// The revision a request speaks, read from its _meta: a handshake revision (its session's, also
// when _meta names one), the handshake-free revision, or a refusal to answer with.
struct RequestRevision {
  bool handshake_free = false;
  std::optional<Outgoing> refusal;  // the error response: an unknown revision, or no capabilities
};
RequestRevision revision_of(const MessageHead& request);
// Whether the request's _meta names the handshake-free revision, or a handshake revision.
bool names_handshake_free(const MessageHead& request);
bool names_handshake_revision(const MessageHead& request);

// A result as the handshake-free revision answers it: complete, cacheable for a day when its
// content never changes, and naming the server (`server_info`, an Implementation).
json handshake_free_result(json result, bool cacheable, const json& server_info);

}  // namespace kavro::mcp
