/*
 * Gathers the reverb knobs of a sound into one spec, or gives none when the reverb is off, and
 * writes a spec out as one line of text.
 */
#include "korvane_core/dsp/reverb_settings.hpp"

#include <cmath>

#include <fmt/format.h>

#include "korvane_core/dsp/knob_value.hpp"
#include "korvane_base/number_text.hpp"
#include "korvane_base/numeric.hpp"

namespace korvane_core::dsp {

std::optional<ReverbSpec> ReverbSpec::from_params(std::span<const double> values) noexcept {
    const double amount = knob_value(values, "reverb_amount");
    // Negated so that a NaN amount, which compares false with everything, means no reverb just as
    // zero and negative amounts do.
    if (!(amount > 0)) return std::nullopt;
    ReverbSpec spec;
    spec.amount = amount;
    spec.decay = knob_value(values, "reverb_decay");
    spec.size = knob_value(values, "reverb_size");
    // Stored as a thousandth of the knob value: 20 on the knob becomes 0.02 here.
    spec.predelay = knob_value(values, "reverb_predelay") / 1000.0;
    spec.brightness = knob_value(values, "reverb_brightness");
    // std::round rounds halves away from zero; negatives and NaN give 0, huge values saturate.
    spec.character = korvane_base::saturating_cast<std::uint64_t>(std::round(knob_value(values, "reverb_character")));
    return spec;
}

std::string ReverbSpec::text() const {
    // Doubled braces are fmt's escape for literal ones.
    return fmt::format("ReverbSpec {{ amount: {}, decay: {}, size: {}, predelay: {}, brightness: {}, character: {} }}",
                       korvane_base::debug_number_text(amount), korvane_base::debug_number_text(decay), korvane_base::debug_number_text(size),
                       korvane_base::debug_number_text(predelay), korvane_base::debug_number_text(brightness), character);
}

}  // namespace korvane_core::dsp
