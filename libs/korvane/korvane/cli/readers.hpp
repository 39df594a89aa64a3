#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "korvane/cli/parser.hpp"

// The value readers the tool's options share. Each gives the value as the extraction reads it
// back, or a short reason that the parser puts after "invalid value '…' for '--option': ".
namespace korvane::cli {

// Text that must be UTF-8 (names, port names, times): a std::string.
Reader text_reader();

// A file or folder path, bytes as given: a std::filesystem::path.
Reader path_reader();

// Whole numbers written in decimal with an optional leading '+', within the type's range (and,
// for channels, 1 to 16): std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, std::int64_t.
Reader channel_reader();
Reader u16_reader();
Reader u32_reader();
Reader u64_reader();
Reader i64_reader();

// Decimal numbers with optional sign, fraction and exponent; "inf" and "NaN" read too: double,
// or float for a 32-bit value (rounded from the decimal as written).
Reader f64_reader();
Reader f32_reader();

// The same numbers, finite only: "inf", "NaN" and a decimal beyond the type's range (which would
// round to an infinity) are refused as no number, for values that have no meaning when not finite.
Reader finite_f64_reader();
Reader finite_f32_reader();

// A length of time to add at the end: as f64_reader, but a positive infinity is refused (it
// would never end); NaN and negative values read, and mean nothing to add.
Reader tail_reader();

// A text typed by someone, shown in double quotes with the usual escapes ("a\"b", "tab\t"),
// cut in the middle as every quote of outside text is (korvane_base::quoted_text).
std::string quoted(std::string_view text);

// A decimal text as a 32-bit float, beyond its range as an infinity; nothing for any other text.
std::optional<float> read_float(std::string_view text);

// A float in the shortest decimal form that reads back to it, without exponent ("-61", "12.5",
// "inf", "NaN").
std::string float_text(float x);

}  // namespace korvane::cli
