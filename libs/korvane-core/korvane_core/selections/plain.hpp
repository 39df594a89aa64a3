#pragma once
#include <string>
#include <string_view>

namespace korvane_core::selections {

// The loose form of a typed name: only its letters and digits (any script), every letter in
// lower case by the full Unicode mapping. "Player  Perspective!" and "player-perspective" both
// give "playerperspective". The text is UTF-8; ill-formed bytes are dropped.
std::string plain(std::string_view text);

}  // namespace korvane_core::selections
