/*
 * Formats doubles with a fixed number of decimals, handling values that are not finite before they
 * reach the fixed-point format.
 */
#include "korvane/cli/text_numbers.hpp"

#include <cmath>

#include <fmt/format.h>

#include "korvane_base/number_text.hpp"

namespace korvane::cli {

std::string fixed_text(double x, int decimals) {
    if (!std::isfinite(x)) return korvane_base::number_text(x);
    return fmt::format("{:.{}f}", x, decimals);
}

std::string signed_fixed_text(double x, int decimals) {
    if (std::isnan(x)) return korvane_base::number_text(x);
    // Written out here so that positive infinity carries its sign too.
    if (std::isinf(x)) return x > 0 ? "+inf" : "-inf";
    return fmt::format("{:+.{}f}", x, decimals);
}

}  // namespace korvane::cli
