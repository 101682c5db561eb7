#pragma once
// A message on its way out, and its text as the transports write it: in pieces, one after the
// other. A large text that several answers carry (a resource's base64) is made once and shared
// by every answer that carries it: none copies it, into its JSON or into its text.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/json.hpp"

namespace kavro::mcp {

using SharedText = std::shared_ptr<const std::string>;

// JSON in which a binary value stands for a shared text: the value whose subtype is n is
// written as a JSON string of shared[n]. A shared text must need no escaping in JSON (base64,
// for example, does not).
struct Outgoing {
  Outgoing() = default;
  Outgoing(json value) : message(std::move(value)) {}  // NOLINT: every plain message is one
  json message;
  std::vector<SharedText> shared;
  // The HTTP status an answer of the handshake-free revision goes out with (400 for a request the
  // revision refuses, 404 for a method it does not have); 0: the transport's own rules decide.
  int http_status = 0;

  // The value to put where the text goes in `message`.
  json place(SharedText text);
  // `message` is an array: the other's message goes at its end, with its texts.
  void append(Outgoing other);
};

struct Wire {
  std::vector<SharedText> pieces;
  std::size_t bytes = 0;
  void add(SharedText piece);
  void add(std::string text);
  // The pieces in one text (for those that need one: tests, fuzzing).
  std::string joined() const;
};

// The message's compact JSON text (as compact_json writes it) in pieces, between `before` and
// `after` (a line's feed, an event's frame).
Wire to_wire(const Outgoing& message, std::string_view before = {}, std::string_view after = {});

}  // namespace kavro::mcp
