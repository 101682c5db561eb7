#pragma once
// UTF-8 checks for bytes that come from outside.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kavro {

// Decodes the code point at text[i] and advances i; an invalid sequence gives U+FFFD and
// advances by one byte.
unsigned decode_utf8(std::string_view text, std::size_t& i);

// The offset of the first byte that does not start a valid sequence, or nothing.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// The text with every invalid sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace kavro
