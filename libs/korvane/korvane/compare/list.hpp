#pragma once
#include <string>
#include <vector>

#include "korvane/compare/load.hpp"
#include "korvane/compare/set.hpp"

namespace korvane::compare {

// The list mode's lines for one loaded piece: "{name}  ({length})", then per version
// "  {n}  {label} {change:+5.1} dB  {path}" with the label padded to 24 characters.
std::string listed_piece(const Set& set, const Loaded& loaded, double rate);

}  // namespace korvane::compare
