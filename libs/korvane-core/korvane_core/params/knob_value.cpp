/*
 * Looks up one knob by name in a bare slice of values, using the index rules of Params.
 */
#include "korvane_core/params/knob_value.hpp"

#include <fmt/format.h>

#include "korvane_base/fatal.hpp"
#include "korvane_core/params/params.hpp"

namespace korvane_core::params {

double knob_value(std::span<const double> values, std::string_view name) noexcept {
    const auto index = Params::index(name);
    if (!index) korvane_base::fatal(fmt::format("unknown param {}", name));
    // Checks against the whole table, so a short slice stops the program whichever knob is asked
    // for.
    if (values.size() < COUNT) korvane_base::fatal("knob values shorter than the knob table");
    return values[*index];
}

}  // namespace korvane_core::params
