#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Knob values and per-key curves as people type them on command lines and in knob texts. Pure
// functions, safe on any thread; they allocate only the returned lists.
namespace korvane_core::params {

// A knob number: a decimal with optional sign ("+" too), fraction and exponent, or the words
// "inf", "infinity" and "nan" in any case; no surrounding white space. Numbers beyond the double
// range read as infinity (or zero) with their sign, so the knob's range check refuses them.
std::optional<double> read_number(std::string_view text);

// A curve text "knob=b1,...,bn" taken apart: the knob name trimmed and every bar, each trimmed
// and read with read_number, in order. How many bars a curve must have is the caller's rule.
struct CurveText {
    std::string_view knob;
    std::vector<double> bars;
};

// Fails with "expected knob=b1,...,b8, got '{text}'" when there is no "=", and with
// "invalid number in '{text}'" when a bar is no number (an empty one after a trailing comma
// too).
std::expected<CurveText, std::string> split_curve(std::string_view text);

}  // namespace korvane_core::params
