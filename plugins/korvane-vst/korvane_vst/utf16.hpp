#pragma once
// Texts between our UTF-8 and the fixed fields of the VST3 records (8-bit or UTF-16, each ending
// with a NUL inside its field). Pure functions: any thread; the conversions to std::string
// allocate, the copies into fields do not.
#include <cstddef>
#include <string>
#include <string_view>

namespace korvane_vst {

// Copies `text` byte by byte into a field of `size` bytes and ends it with a NUL; a text too
// long for the field is cut so the NUL still fits.
void copy_text(std::string_view text, char* field, std::size_t size) noexcept;

// Writes UTF-8 `text` as UTF-16 into a field of `size` units (characters above U+FFFF as
// surrogate pairs), at most size - 1 units and never half a pair, then a NUL. Bytes that are no
// UTF-8 become U+FFFD.
void copy_text16(std::string_view text, char16_t* field, std::size_t size) noexcept;

// The UTF-16 units of `text` up to its first NUL, at most `max_units` of them, as UTF-8; an
// unpaired surrogate becomes U+FFFD.
std::string from_utf16(const char16_t* text, std::size_t max_units);

}  // namespace korvane_vst
