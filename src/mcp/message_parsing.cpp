#include "mcp/message_parsing.hpp"

#include <algorithm>

#include "mcp/jsonrpc.hpp"

namespace kavro::mcp {

namespace {

// Counts a text's values and keys without building them, and stops at the limit: a tree costs
// some 16 to 64 bytes per value, so what a message may make the server hold stays a small
// multiple of its text.
class ValueCounter : public nlohmann::json_sax<json> {
 public:
  explicit ValueCounter(std::size_t limit) : limit_(limit) {}
  bool over() const { return over_; }

  bool null() override { return one(); }
  bool boolean(bool) override { return one(); }
  bool number_integer(number_integer_t) override { return one(); }
  bool number_unsigned(number_unsigned_t) override { return one(); }
  bool number_float(number_float_t, const string_t&) override { return one(); }
  bool string(string_t&) override { return one(); }
  bool binary(binary_t&) override { return one(); }
  bool start_object(std::size_t) override { return one(); }
  bool key(string_t&) override { return one(); }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return one(); }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool one() {
    if (++count_ <= limit_) return true;
    over_ = true;
    return false;
  }
  std::size_t limit_;
  std::size_t count_ = 0;
  bool over_ = false;
};

}  // namespace

std::size_t json_value_limit(std::size_t text_bytes) { return std::max(kMinJsonValueLimit, text_bytes / 16); }

ParsedMessage parse_message(std::string_view text) {
  ParsedMessage parsed;
  if (!json_nesting_within(text)) {
    parsed.error = jsonrpc::error_response(std::nullopt, jsonrpc::kParseError, "Parse error: nesting too deep");
    return parsed;
  }
  ValueCounter counter(json_value_limit(text.size()));
  json::sax_parse(text, &counter, nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (counter.over()) {
    parsed.error = jsonrpc::error_response(std::nullopt, jsonrpc::kParseError, "Parse error: too many values");
    return parsed;
  }
  parsed.message = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.message.is_discarded())
    parsed.error = jsonrpc::error_response(std::nullopt, jsonrpc::kParseError, "Parse error");
  return parsed;
}

}  // namespace kavro::mcp
