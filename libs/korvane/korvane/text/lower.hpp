#pragma once
#include <string>
#include <string_view>

namespace korvane::text {

// `text` in Unicode lower case (the full mapping, so "ẞ" becomes "ß" and "İ" becomes "i̇"),
// for matching names typed by people against names the system reports, such as MIDI ports.
// Bytes that are not valid UTF-8 become U+FFFD. Allocates; off the audio path.
std::string lower(std::string_view text);

}  // namespace korvane::text
