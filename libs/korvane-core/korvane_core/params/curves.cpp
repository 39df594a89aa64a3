/*
 * Stores per-key curves in a Params and lists them by knob name. A typed curve is split, its bars
 * counted, and then it takes the same path as set_curve, where the knob table checks name and
 * range before the curves member changes.
 */
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "korvane_core/params/knob_text.hpp"
#include "korvane_core/params/params.hpp"

namespace korvane_core::params {

std::expected<void, std::string> Params::set_curve(std::string_view name, const Bars& bars) {
    return knobs().set_curve(curves, name, bars);
}

std::expected<void, std::string> Params::apply_curve(std::string_view text) {
    auto curve = split_curve(text);
    if (!curve) return std::unexpected(std::move(curve.error()));
    // This form always names the count a curve must have, whatever was found.
    if (curve->bars.size() != CURVE_BARS)
        return std::unexpected(fmt::format("a curve has {} bars (C1 to C8): '{}'", CURVE_BARS, text));

    // Bars has a fixed size, so the copy relies on the count check above.
    Bars bars{};
    std::ranges::copy(curve->bars, bars.begin());
    return set_curve(curve->knob, bars);
}

std::vector<std::pair<std::string_view, Bars>> Params::named_curves() const {
    std::vector<std::pair<std::string_view, Bars>> out;
    out.reserve(curves.size());
    for (const auto& c : curves) out.emplace_back(spec(c.knob).name, c.bars);
    return out;
}

}  // namespace korvane_core::params
