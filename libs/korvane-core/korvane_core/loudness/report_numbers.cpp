/*
 * Rounds doubles to report text through fmt, holding no state.
 */
#include "korvane_core/loudness/report_numbers.hpp"

#include <fmt/format.h>

namespace korvane_core::loudness {

std::string one_decimal(double x) { return fmt::format("{:.1f}", x); }

// Rounding keeps the sign, so -0.04 gives -0.0.
std::string signed_one_decimal(double x) { return fmt::format("{:+.1f}", x); }

std::string no_decimals(double x) { return fmt::format("{:.0f}", x); }

}  // namespace korvane_core::loudness
