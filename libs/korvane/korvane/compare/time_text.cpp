/*
 * The minutes and the rounded seconds are worked out apart, then joined once a carry is settled.
 */
#include "korvane/compare/time_text.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

#include "korvane_base/numeric.hpp"

namespace korvane::compare {

std::string time_text(double seconds) {
    std::uint64_t minutes = korvane_base::saturating_cast<std::uint64_t>(std::floor(seconds / 60.0));
    std::string rest = fmt::format("{:04.1f}", std::fmod(seconds, 60.0));
    // 119.96 s gives 1 and "60.0", hence "2:00.0".
    if (rest == "60.0") {
        minutes = korvane_base::add_saturating<std::uint64_t>(minutes, 1);
        rest = "00.0";
    }
    return fmt::format("{}:{}", minutes, rest);
}

}  // namespace korvane::compare
