/*
 * Reads a fixed number of bars from a JSON array, or nothing if the numbers in it do not match
 * that count.
 */
#include "korvane/presets/curve_bars.hpp"

#include <nlohmann/json.hpp>

namespace korvane {

std::optional<korvane_core::params::Bars> curve_bars(const nlohmann::json& entry) {
    if (!entry.is_array()) return std::nullopt;
    korvane_core::params::Bars bars{};
    std::size_t count = 0;
    for (const auto& bar : entry) {
        // Other values are skipped and do not count.
        if (!bar.is_number()) continue;
        if (count == bars.size()) return std::nullopt;
        bars[count++] = bar.get<double>();
    }
    if (count != bars.size()) return std::nullopt;
    return bars;
}

}  // namespace korvane
