#pragma once
#include <string_view>

// White space in the texts the program itself reads (netlists, knob texts, settings): the ASCII
// space, tab, line feed, vertical tab, form feed and carriage return, as in the C locale.
// People's texts with Unicode white space go through korvane::text instead.
namespace korvane_base {

constexpr bool is_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text without white space at either end.
constexpr std::string_view trim(std::string_view s) noexcept {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace korvane_base
