#pragma once
// Control characters written visibly, for outputs where a line is a record: a value from outside
// (a tool name, an error text) cannot start a line of its own or steer the terminal.
#include <string>
#include <string_view>

namespace kavro {

// Appends the text with every control character but the tab escaped: "\n", "\r", and "\x1B" for
// the rest (DEL included). Other bytes, UTF-8 sequences among them, are kept as they are.
void append_escaped_controls(std::string_view text, std::string& out);

}  // namespace kavro
