#pragma once
#include <optional>
#include <string>
#include <string_view>

// The one rule every JSON reader of the system applies before it parses: the JSON library's lexer
// takes a 0 byte for the end of its input, so a document followed by one would read as whole
// with anything at all behind it. No JSON text holds a 0 byte (inside a string it must be
// written as an escape), so a text with one is refused. Plain function, any thread.
namespace korvane_base {

// "parse error at line L, column C: a 0 byte is not JSON text" for the first 0 byte of `text`,
// or nothing when it has none.
std::optional<std::string> zero_byte_fault(std::string_view text);

}  // namespace korvane_base
