/*
 * Reads the six reverb knobs by name into a ReverbSpec and prints one as structure text. The
 * amount is looked up first and decides whether there is a spec at all; the other five are read
 * only when it is above 0.
 */
#include "korvane_core/reverb/reverb_spec.hpp"

#include <cmath>

#include <fmt/format.h>

#include "korvane_core/params/knob_value.hpp"
#include "korvane_base/number_text.hpp"
#include "korvane_base/numeric.hpp"

namespace korvane_core::dsp {

std::optional<ReverbSpec> ReverbSpec::from_params(std::span<const double> values) noexcept {
    const double amount = params::knob_value(values, "reverb_amount");
    // Written as a negated comparison so that NaN, for which every comparison is false, also
    // counts as no reverb.
    if (!(amount > 0)) return std::nullopt;
    ReverbSpec spec;
    spec.amount = amount;
    spec.decay = params::knob_value(values, "reverb_decay");
    spec.size = params::knob_value(values, "reverb_size");
    // Milliseconds to seconds: a knob at 22 is stored as 0.022.
    spec.predelay = params::knob_value(values, "reverb_predelay") / 1000.0;
    spec.brightness = params::knob_value(values, "reverb_brightness");
    // std::round rounds halves away from zero; negatives and NaN give 0, huge values saturate.
    spec.character = korvane_base::saturating_cast<std::uint64_t>(std::round(params::knob_value(values, "reverb_character")));
    return spec;
}

std::string ReverbSpec::text() const {
    // Doubled braces print as single ones in a format string.
    return fmt::format("ReverbSpec {{ amount: {}, decay: {}, size: {}, predelay: {}, brightness: {}, character: {} }}",
                       korvane_base::debug_number_text(amount), korvane_base::debug_number_text(decay), korvane_base::debug_number_text(size),
                       korvane_base::debug_number_text(predelay), korvane_base::debug_number_text(brightness), character);
}

}  // namespace korvane_core::dsp
