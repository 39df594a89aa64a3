/*
 * Builds reverb settings from knob values, holds them to the ranges in the parameter table, and
 * prints them. from_params only supplies a lookup by knob name; the shared template read does the
 * gating on amount, the unit change and the rounding through room_character.
 */
#include "korvane_core/reverb/reverb_settings.hpp"

#include <cmath>

#include <fmt/format.h>

#include "korvane_base/fatal.hpp"
#include "korvane_core/params/knob_value.hpp"
#include "korvane_core/params/table.hpp"
#include "korvane_base/number_text.hpp"
#include "korvane_base/numeric.hpp"

namespace korvane_core::dsp {

std::optional<ReverbSpec> ReverbSpec::from_params(std::span<const double> values) noexcept {
    return read([values](std::string_view name) { return params::knob_value(values, name); });
}

// 14.5 gives 15, while 0.4 gives 0 and so selects the generic response.
std::uint64_t room_character(double knob) noexcept {
    // std::round rounds halves away from zero.
    return korvane_base::saturating_cast<std::uint64_t>(std::round(knob));
}

ReverbSpec ReverbSpec::within_knob_ranges() const noexcept {
    // The predelay knob is in ms and divided the way from_params divides it, so a knob value at
    // its end stop stays exactly where it was.
    const auto within = [](double x, std::string_view knob, double divisor) {
        // The range comes from the knob's own table row, so changing the row moves this limit too.
        // A name missing from the table stops the program rather than leaving a value unlimited.
        const params::ParamSpec* row = params::find_spec(knob);
        if (row == nullptr) korvane_base::fatal(fmt::format("unknown param {}", knob));
        return korvane_base::limit(x, row->min / divisor, row->max / divisor);
    };
    // Starting from a copy carries character over unlimited, which is harmless because every
    // number outside 1 to 28 means the generic response.
    ReverbSpec out = *this;
    out.amount = within(amount, "reverb_amount", 1.0);
    out.decay = within(decay, "reverb_decay", 1.0);
    out.size = within(size, "reverb_size", 1.0);
    out.predelay = within(predelay, "reverb_predelay", 1000.0);
    out.brightness = within(brightness, "reverb_brightness", 1.0);
    return out;
}

std::string ReverbSpec::text() const {
    return fmt::format("ReverbSpec {{ amount: {}, decay: {}, size: {}, predelay: {}, brightness: {}, character: {} }}",
                       korvane_base::debug_number_text(amount), korvane_base::debug_number_text(decay), korvane_base::debug_number_text(size),
                       korvane_base::debug_number_text(predelay), korvane_base::debug_number_text(brightness), character);
}

}  // namespace korvane_core::dsp
