#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// How recordings and renders are named and how their lengths are worded. Pure functions but
// `numbered`, which lists a folder; any thread, off the audio path.
namespace korvane::live {

// A word for a file name: ASCII spaces become "_", letters and digits of any script, "-" and
// "_" stay, everything else is dropped; "untitled" when nothing is left.
std::string file_word(std::string_view text);

// The next free number for `base` in `folder`: one more than the largest n of any entry whose
// stem is "{base}_{n}" (n a decimal of 32 bits, "+" allowed in front; any extension, folders
// too), 1 when none is there or the folder cannot be listed. Counted in 64 bits, so the number
// after 4294967295 is 4294967296.
std::uint64_t numbered(const std::filesystem::path& folder, std::string_view base);

// A length as minutes and seconds, "2:05.3": whole minutes first, then the seconds left,
// rounded to a tenth, so 59.96 s reads "0:60.0".
std::string mmss(double seconds);

}  // namespace korvane::live
