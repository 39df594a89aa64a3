#pragma once
#include <optional>
#include <string_view>

namespace korvane::midiout {

// A time typed by a person: "m:ss" (minutes before the last colon, seconds after it, each a
// decimal number with white space around it allowed) or plain seconds. Nothing for anything
// else, such as "1:2:3", "1:xx" or an empty text.
std::optional<double> parse_time(std::string_view text);

}  // namespace korvane::midiout
