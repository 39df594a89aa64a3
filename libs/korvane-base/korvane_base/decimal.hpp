#pragma once
#include <optional>
#include <string_view>

namespace korvane_base {

// What a decimal text may hold beyond an optional sign, digits with an optional point and an
// optional exponent.
struct DecimalRules {
    // "inf", "infinity" and "nan" in any case are numbers too (knob values typed by people);
    // "nan(…)" never is.
    bool words = false;
    // Only finite numbers within the double range count (developer settings): a word, or a number
    // beyond the range either way, is no number. Otherwise such a number reads as infinity or zero
    // with its sign, as a decimal reader rounds it.
    bool finite_only = false;
};

// A decimal floating-point number filling the whole text, read the same in every process
// locale; nothing for any other text (no hexadecimal, no surrounding spaces, no second sign).
std::optional<double> read_decimal(std::string_view text, DecimalRules rules = {});

// An unsigned decimal integer filling the whole text, with an optional leading plus; nothing
// for any other text or for a number beyond the unsigned range.
std::optional<unsigned> read_unsigned(std::string_view text);

}  // namespace korvane_base
