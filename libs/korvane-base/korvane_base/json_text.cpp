#include "korvane_base/json_text.hpp"

#include <algorithm>

namespace korvane_base {
namespace {

// "parse error at line L, column C: " for the byte at `at`, counting columns in bytes as the
// JSON library's own messages do.
std::string place_of(std::string_view text, std::size_t at) {
    const std::string_view before = text.substr(0, at);
    const auto line_start = before.rfind('\n');
    const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
    const std::size_t column = at - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
}

}  // namespace

std::optional<std::string> zero_byte_fault(std::string_view text) {
    const auto zero = text.find('\0');
    if (zero == std::string_view::npos) return std::nullopt;
    return place_of(text, zero) + "a 0 byte is not JSON text";
}

std::optional<std::string> nesting_fault(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped byte, which may be a quote
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > DEEPEST_JSON) {
                return place_of(text, i) + "the document nests deeper than " + std::to_string(DEEPEST_JSON) + " levels";
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A closing bracket too many is the parser's fault to report, not a depth.
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace korvane_base
