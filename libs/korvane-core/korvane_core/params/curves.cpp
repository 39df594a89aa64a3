#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include <fmt/format.h>

#include "korvane_core/params/params.hpp"

namespace korvane_core::params {
namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Decimal numbers with optional sign, fraction and exponent, or the words for infinity and
// not-a-number; nothing else (no hex, no "nan(...)" payloads, no empty text).
std::optional<double> read_number(std::string_view s) {
    // from_chars takes a '-' but no '+'; one sign of either kind is allowed.
    std::string_view body = s;
    if (body.starts_with('+')) {
        body.remove_prefix(1);
        if (body.starts_with('-')) return std::nullopt;
    }
    if (body.empty() || body.find('(') != std::string_view::npos) return std::nullopt;
    double x = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), x,
                                           std::chars_format::general);
    if (end != body.data() + body.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: take the nearest one (infinity or zero), as
        // the C reader does, independent of the process locale.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
        const std::string text(body);
        return strtod_l(text.c_str(), nullptr, c_locale);
    }
    if (ec != std::errc{}) return std::nullopt;
    return x;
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
        const auto value = read_number(trim(rest.substr(0, comma)));
        if (!value) return std::unexpected(fmt::format("invalid number in '{}'", text));
        numbers.push_back(*value);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (numbers.size() != CURVE_BARS)
        return std::unexpected(fmt::format("a curve has {} bars (C1 to C8): '{}'", CURVE_BARS, text));

    Bars bars{};
    std::ranges::copy(numbers, bars.begin());
    return set_curve(trim(text.substr(0, eq)), bars);
}

std::vector<std::pair<std::string_view, Bars>> Params::named_curves() const {
    std::vector<std::pair<std::string_view, Bars>> out;
    out.reserve(curves.size());
    for (const auto& c : curves) out.emplace_back(spec(c.knob).name, c.bars);
    return out;
}

}  // namespace korvane_core::params
