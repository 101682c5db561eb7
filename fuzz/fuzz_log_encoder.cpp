// One input = a message and, when it parses, a JSON value of named fields: the file line must
// be one line of pure ASCII that parses back as JSON.
#include <cstdint>

#include "logging/logger.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kavro::json fields(kavro::json::value_t::discarded);
  if (kavro::json_nesting_within(text)) fields = kavro::json::parse(text, nullptr, false);
  if (fields.is_discarded()) fields = kavro::json::object({{"raw", text}});
  if (!fields.is_object()) fields = kavro::json::object({{"value", fields}});
  kavro::LogRecord record{"Fuzz", kavro::Level::Error, text, std::chrono::system_clock::now(), "f", 1, text, &fields};
  const std::string line = kavro::format_file_line(record);
  for (char c : line)
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\n') __builtin_trap();
  if (kavro::json::parse(line, nullptr, false).is_discarded()) __builtin_trap();
  (void)kavro::format_console_line(record);
  return 0;
}
