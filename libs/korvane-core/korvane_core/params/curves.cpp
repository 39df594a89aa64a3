#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "korvane_base/ascii_space.hpp"
#include "korvane_base/decimal.hpp"
#include "korvane_core/params/params.hpp"

namespace korvane_core::params {
namespace {

// Decimal numbers with optional sign, fraction and exponent, or the words for infinity and
// not-a-number; nothing else (no hex, no "nan(...)" payloads, no empty text).
std::optional<double> read_number(std::string_view s) {
    return korvane_base::read_decimal(s, korvane_base::DecimalRules{.words = true});
}

}  // namespace

std::expected<void, std::string> Params::set_curve(std::string_view name, const Bars& bars) {
    return knobs().set_curve(curves, name, bars);
}

std::expected<void, std::string> Params::apply_curve(std::string_view text) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos)
        return std::unexpected(fmt::format("expected knob=b1,...,b{}, got '{}'", CURVE_BARS, text));

    std::vector<double> numbers;
    std::string_view rest = text.substr(eq + 1);
    while (true) {
        const auto comma = rest.find(',');
        const auto value = read_number(korvane_base::trim(rest.substr(0, comma)));
        if (!value) return std::unexpected(fmt::format("invalid number in '{}'", text));
        numbers.push_back(*value);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (numbers.size() != CURVE_BARS)
        return std::unexpected(fmt::format("a curve has {} bars (C1 to C8): '{}'", CURVE_BARS, text));

    Bars bars{};
    std::ranges::copy(numbers, bars.begin());
    return set_curve(korvane_base::trim(text.substr(0, eq)), bars);
}

std::vector<std::pair<std::string_view, Bars>> Params::named_curves() const {
    std::vector<std::pair<std::string_view, Bars>> out;
    out.reserve(curves.size());
    for (const auto& c : curves) out.emplace_back(spec(c.knob).name, c.bars);
    return out;
}

}  // namespace korvane_core::params
