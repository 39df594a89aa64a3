#include "korvane/midiout/parse_time.hpp"

#include <cmath>

#include "korvane/text/white_space.hpp"
#include "korvane_base/decimal.hpp"

namespace korvane::midiout {

namespace {

std::optional<double> number(std::string_view text) {
    return korvane_base::read_decimal(text::trim_white(text), {.words = false, .finite_only = true});
}

}  // namespace

std::optional<double> parse_time(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return number(text);
    const auto minutes = number(text.substr(0, colon));
    const auto seconds = number(text.substr(colon + 1));
    if (!minutes || !seconds) return std::nullopt;
    // Each part is finite, but minutes large enough overflow to an infinity, which is no time.
    const double total = *minutes * 60.0 + *seconds;
    if (!std::isfinite(total)) return std::nullopt;
    return total;
}

}  // namespace korvane::midiout
