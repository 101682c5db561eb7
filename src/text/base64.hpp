#pragma once
// Bytes as base64 (RFC 4648, with padding): how answers carry pictures and files.
#include <cstdint>
#include <string>
#include <string_view>

namespace kavro {

std::string base64(std::string_view bytes);

// Appends the base64 of `bytes`, a piece of a longer whole: every piece but the last must be a
// multiple of three bytes long, so that the pieces' texts join into the whole's.
void append_base64(std::string& out, std::string_view bytes);

// The length of the base64 of so many bytes.
constexpr std::uint64_t base64_size(std::uint64_t bytes) { return (bytes + 2) / 3 * 4; }

}  // namespace kavro
