#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace korvane_core::params {

// One row of the knob table. A knob's index is its row number.
struct ParamSpec {
    std::string_view name;  // lower-case ASCII with underscores, unique in the table
    std::string_view help;  // one or two sentences for the user
    double min;
    double max;
    double default_value;
};

// Number of knobs: every knob set holds one value per row, in table order.
inline constexpr std::size_t COUNT = 145;

// The whole knob table, in its fixed order (row 0 is `engine`, the last row `dynamics`).
// Constant data, safe to read from any thread.
std::span<const ParamSpec, COUNT> table() noexcept;

// The row of a knob index; an index outside the table is a programming error (fatal).
const ParamSpec& spec(std::size_t index) noexcept;

// The row of a name (exact, case-sensitive, aliases resolved first), or nothing.
const ParamSpec* find_spec(std::string_view name) noexcept;

// The table name an alias stands for ("room", "reverb_mix" → "reverb_amount",
// "room_size" → "reverb_size"); any other name is returned as it is.
std::string_view resolve_alias(std::string_view name) noexcept;

}  // namespace korvane_core::params
