#pragma once
#include <optional>
#include <string_view>

namespace orvik {

// A decimal floating-point number filling the whole text: an optional sign, digits with an
// optional point, an optional exponent. A number beyond the double range reads as infinity or
// zero with its sign, as a decimal reader rounds it. Nothing for any other text.
// Independent of the process locale.
std::optional<double> read_decimal(std::string_view text);

}  // namespace orvik
