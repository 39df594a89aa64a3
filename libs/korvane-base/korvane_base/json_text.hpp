#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The rules every JSON reader of the system applies before it parses. Plain functions, any thread.
namespace korvane_base {

// The deepest nesting of arrays and objects a document may have ("[]" is 1 deep). The system
// writes nothing deeper than a handful of levels; the bound is far past that, yet keeps every
// walk, copy, comparison and write of a tree that was read (all recursive) far from the end of
// the stack.
inline constexpr std::size_t DEEPEST_JSON = 64;

// "parse error at line L, column C: a 0 byte is not JSON text" for the first 0 byte of `text`,
// or nothing when it has none. The JSON library's lexer takes a 0 byte for the end of its input,
// so a document followed by one would read as whole with anything at all behind it; no JSON text
// holds a 0 byte (inside a string it must be written as an escape).
std::optional<std::string> zero_byte_fault(std::string_view text);

// "parse error at line L, column C: the document nests deeper than 64 levels" at the bracket
// that opens level DEEPEST_JSON + 1, or nothing when no array or object lies that deep. Brackets
// inside strings do not count. One pass over the text with no allocation, made before anything
// of the document is built.
std::optional<std::string> nesting_fault(std::string_view text);

}  // namespace korvane_base
