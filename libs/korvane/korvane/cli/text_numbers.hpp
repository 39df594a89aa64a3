#pragma once
#include <string>

// Numbers in the tool's text output: fixed point with a given number of decimals, and the words
// "inf", "-inf" and "NaN" for values that are not finite, so columns keep their width rules.
namespace korvane::cli {

std::string fixed_text(double x, int decimals);

// The same with the sign always written ("+0.0", "-3.2", "+inf"); NaN has none.
std::string signed_fixed_text(double x, int decimals);

}  // namespace korvane::cli
