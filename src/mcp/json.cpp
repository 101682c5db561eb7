#include "mcp/json.hpp"

#include <cstdint>
#include <cstring>

#include "mcp/wire.hpp"

namespace kavro::mcp {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Whether a byte of the eight is zero (exact: no false answers either way).
constexpr std::uint64_t zero_byte(std::uint64_t v) { return (v - kOnes) & ~v & kHighBits; }

// Whether the byte goes into JSON as it stands: printable ASCII but a quote and a backslash.
constexpr bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// How many bytes from the start go into JSON as they stand (eight at a time while they do).
std::size_t plain_run(const char* at, const char* end) {
  const char* from = at;
  for (; end - at >= 8; at += 8) {
    std::uint64_t v;
    std::memcpy(&v, at, 8);
    // A byte of 0x80 or more, one below 0x20 (exact while no byte has its high bit set), '"', '\\'.
    const std::uint64_t special = v | ((v - kOnes * 0x20) & ~v) | zero_byte(v ^ (kOnes * '"')) |
                                  zero_byte(v ^ (kOnes * '\\'));
    if (special & kHighBits) break;
  }
  while (at < end && plain_byte(static_cast<unsigned char>(*at))) ++at;
  return static_cast<std::size_t>(at - from);
}

// A string in quotes: runs that need nothing copied whole, the others (escapes, UTF-8 to check,
// whose sequences end at any ASCII byte) in the library's words.
void put_string(std::string& out, const std::string& text) {
  out += '"';
  const char* at = text.data();
  const char* end = at + text.size();
  while (at < end) {
    const std::size_t plain = plain_run(at, end);
    out.append(at, plain);
    at += plain;
    const char* other = at;
    while (at < end && !plain_byte(static_cast<unsigned char>(*at))) ++at;
    if (at == other) continue;
    const std::string escaped = json(std::string(other, at)).dump(-1, ' ', false, json::error_handler_t::replace);
    out.append(escaped, 1, escaped.size() - 2);
  }
  out += '"';
}

// Where a text shared by answers goes: the JSON so far becomes a piece, the text the next.
struct Splice {
  const Outgoing& message;
  Wire& wire;
  void at(std::string& out, const json::binary_t& stand_in) {
    out += '"';
    wire.add(std::move(out));
    out.clear();
    if (stand_in.has_subtype() && stand_in.subtype() < message.shared.size() && message.shared[stand_in.subtype()])
      wire.add(message.shared[stand_in.subtype()]);
    out += '"';
  }
};

void put(std::string& out, const json& value, Splice* splice = nullptr) {
  switch (value.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        put_string(out, key);
        out += ':';
        put(out, member, splice);
      }
      out += '}';
      return;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const json& element : value) {
        if (!first) out += ',';
        first = false;
        put(out, element, splice);
      }
      out += ']';
      return;
    }
    case json::value_t::string:
      put_string(out, value.get_ref<const std::string&>());
      return;
    case json::value_t::binary:
      if (splice) {
        splice->at(out, value.get_binary());
        return;
      }
      [[fallthrough]];
    default:  // numbers, booleans, null: the library's own words
      out += value.dump(-1, ' ', false, json::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string compact_json(const json& value) {
  std::string out;
  put(out, value);
  return out;
}

json Outgoing::place(SharedText text) {
  shared.push_back(std::move(text));
  return json::binary({}, shared.size() - 1);
}

namespace {

// The stand-ins of a message appended to another: their numbers move past the other's texts.
void renumber(json& value, std::size_t by) {
  if (value.is_binary()) {
    auto& stand_in = value.get_binary();
    stand_in.set_subtype(stand_in.subtype() + by);
  } else if (value.is_structured()) {
    for (json& member : value) renumber(member, by);
  }
}

}  // namespace

void Outgoing::append(Outgoing other) {
  if (!other.shared.empty()) renumber(other.message, shared.size());
  message.push_back(std::move(other.message));
  for (SharedText& text : other.shared) shared.push_back(std::move(text));
}

void Wire::add(SharedText piece) {
  if (!piece || piece->empty()) return;
  bytes += piece->size();
  pieces.push_back(std::move(piece));
}

void Wire::add(std::string text) {
  if (!text.empty()) add(std::make_shared<const std::string>(std::move(text)));
}

std::string Wire::joined() const {
  std::string out;
  out.reserve(bytes);
  for (const SharedText& piece : pieces) out += *piece;
  return out;
}

Wire to_wire(const Outgoing& message, std::string_view before, std::string_view after) {
  Wire wire;
  std::string out(before);
  Splice splice{message, wire};
  put(out, message.message, message.shared.empty() ? nullptr : &splice);
  out += after;
  wire.add(std::move(out));
  return wire;
}

}  // namespace kavro::mcp
