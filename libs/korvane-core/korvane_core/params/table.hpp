#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "korvane_core/params/knob_set.hpp"

namespace korvane_core::params {


// Number of knobs: every knob set holds one value per row, in table order.
inline constexpr std::size_t COUNT = 145;

// The whole knob table, in its fixed order (row 0 is `engine`, the last row `dynamics`).
// Constant data, safe to read from any thread.
std::span<const ParamSpec, COUNT> table() noexcept;

// The row of a knob index; an index outside the table is a programming error (fatal).
const ParamSpec& spec(std::size_t index) noexcept;

// The row of a name (exact, case-sensitive, aliases resolved first), or nothing.
const ParamSpec* find_spec(std::string_view name) noexcept;

// The table with its curve knobs, for the rules all knob sets share.
const KnobTable& knobs() noexcept;

}  // namespace korvane_core::params
