#pragma once
#include <string>
#include <string_view>

// How the program names knobs to people. Pure function of constant data; safe on any thread;
// allocates only its result.
namespace korvane::live {

// The knob's display label: the desktop's own label where it has one ("EQ 8 kHz", "Variation"),
// else the code name with underscores as blanks and its first character in upper case
// ("String count"); the empty text for the empty name.
std::string label(std::string_view name);

}  // namespace korvane::live
