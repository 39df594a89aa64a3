/*
 * Reads typed knob numbers and takes curve texts apart at the first equals sign and then at the
 * commas. Knob names and ranges are not checked here. The returned knob name views the input text,
 * which must outlive it.
 */
#include "korvane_core/params/knob_text.hpp"

#include <fmt/format.h>

#include "korvane_base/ascii_space.hpp"
#include "korvane_base/decimal.hpp"
#include "korvane_core/params/knob_set.hpp"

namespace korvane_core::params {

std::optional<double> read_number(std::string_view text) {
    return korvane_base::read_decimal(text, korvane_base::DecimalRules{.words = true});
}

std::expected<CurveText, std::string> split_curve(std::string_view text) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos)
        return std::unexpected(fmt::format("expected knob=b1,...,b{}, got '{}'", CURVE_BARS, text));

    CurveText out{.knob = korvane_base::trim(text.substr(0, eq)), .bars = {}};
    std::string_view rest = text.substr(eq + 1);
    while (true) {
        const auto comma = rest.find(',');
        // Without a comma, substr takes all that is left, so the last bar is read before the loop
        // ends.
        const auto value = read_number(korvane_base::trim(rest.substr(0, comma)));
        if (!value) return std::unexpected(fmt::format("invalid number in '{}'", text));
        out.bars.push_back(*value);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace korvane_core::params
