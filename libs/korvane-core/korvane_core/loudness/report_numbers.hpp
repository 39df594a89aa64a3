#pragma once
#include <string>

namespace korvane_core::loudness {

// Number forms of the levelling reports: fixed point with one digit after the point (-14.0),
// the same with the sign always written (+0.0, -3.2, +inf), and rounded to a whole number.
std::string one_decimal(double x);
std::string signed_one_decimal(double x);
std::string no_decimals(double x);

}  // namespace korvane_core::loudness
