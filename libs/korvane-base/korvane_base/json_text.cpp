#include "korvane_base/json_text.hpp"

#include <algorithm>

namespace korvane_base {

std::optional<std::string> zero_byte_fault(std::string_view text) {
    const auto zero = text.find('\0');
    if (zero == std::string_view::npos) return std::nullopt;
    const std::string_view before = text.substr(0, zero);
    const auto line_start = before.rfind('\n');
    const std::size_t line = 1 + static_cast<std::size_t>(std::ranges::count(before, '\n'));
    const std::size_t column = zero - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return "parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
           ": a 0 byte is not JSON text";
}

}  // namespace korvane_base
