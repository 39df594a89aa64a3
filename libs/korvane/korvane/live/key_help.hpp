#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The small pure pieces behind the key help and the dialog keys. Any thread; `curve_knob_labels`
// allocates its texts.
namespace korvane::live {

// One row of the key help.
struct HelpRow {
    std::string_view keys;  // empty for a row with no key of its own
    std::string what;
    std::string_view when;  // where the same is found on screen, or empty
};

// All 39 rows of the key help, in their order (the help list shows them all).
std::vector<HelpRow> help_table();

// The byte offset where character n (from 0) of a UTF-8 text begins, or the text's length when
// it has n characters or fewer. Lead bytes decide the widths, so a damaged text still ends.
std::size_t byte_at(std::string_view text, std::size_t n) noexcept;

// The knobs that take a curve along the keyboard, by code name, in the order the user sees them.
inline constexpr std::array<std::string_view, 4> CURVE_KNOBS{"string_sustain", "string_hf", "pluck_soft", "pluck_point"};
// The knob's name back when it takes a curve, else nothing.
std::optional<std::string_view> curve_knob(std::string_view knob) noexcept;
// Their display labels joined with ", ".
std::string curve_knob_labels();

// A letter folded for the type-to-find of lists: A to Z to lower case; from U+00C0 up, a
// character whose lower case is one character becomes it; everything else as it is.
char32_t fold_letter(char32_t c);

}  // namespace korvane::live
