/*
 * Keeps sessions in a map under random ids and stamps an entry with a rising counter on creation
 * and on each successful lookup, so the smallest stamp marks the least recently used one. Creation
 * at the limit evicts by that stamp. Erasing and clearing cancel a session's calls before its
 * entry goes.
 */
#include "mcp/streamable_http/session_table.hpp"

#include <random>

namespace kavro::mcp {

namespace {

// 128 random bits in hex: visible ASCII, as the header's rules ask, and not to be guessed.
std::string random_session_id() {
  static std::random_device source;
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t word = source();
    for (int shift = 28; shift >= 0; shift -= 4) id += kHex[(word >> shift) & 0xF];
  }
  return id;
}

}  // namespace

std::optional<std::string> HttpSessionTable::create(Server& server) {
  if (entries_.size() >= limit_) {
    auto oldest = entries_.end();
    // Busy sessions are passed over whatever their age: with stamps 3 (busy), 5 and 9, the one
    // stamped 5 goes.
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->second.session.calls_in_flight() == 0 && (oldest == entries_.end() || it->second.used < oldest->second.used))
        oldest = it;
    if (oldest == entries_.end()) return std::nullopt;
    entries_.erase(oldest);
  }
  std::string id;
  do id = random_session_id();
  while (entries_.count(id) != 0);
  entries_.emplace(id, Entry{server.open_session(), ++clock_});
  return id;
}

Session* HttpSessionTable::find(const std::string& id) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return nullptr;
  it->second.used = ++clock_;
  // Map entries do not move, so the pointer holds until this entry is erased.
  return &it->second.session;
}

bool HttpSessionTable::erase(const std::string& id) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  it->second.session.cancel_all();
  entries_.erase(it);
  return true;
}

void HttpSessionTable::clear() {
  for (auto& [id, entry] : entries_) entry.session.cancel_all();
  entries_.clear();
}

}  // namespace kavro::mcp
