#pragma once
#include <string_view>
#include <vector>

// Unicode white space in UTF-8 texts typed by people or sent by other programs: velocity curve
// texts, part files, OSC arguments. White space is the Unicode White_Space property (tabs, line
// breaks, U+0085, no-break and ideographic spaces, …). Bytes that are not valid UTF-8 count as
// ordinary characters. Off the audio path.
namespace korvane::text {

// The text without white space at either end.
std::string_view trim_white(std::string_view text) noexcept;

// The runs of non-white characters, in order (no empty pieces); views into `text`.
std::vector<std::string_view> split_white(std::string_view text);

}  // namespace korvane::text
