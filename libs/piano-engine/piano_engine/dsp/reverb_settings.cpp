/*
 * Reads the reverb settings from a piano knob list by giving the shared reader a lookup by knob
 * name.
 */
#include "piano_engine/dsp/reverb_settings.hpp"

#include "piano_engine/params/table.hpp"

namespace piano_engine::dsp {

std::optional<ReverbSpec> reverb_from_params(std::span<const double> knobs) noexcept {
    return ReverbSpec::read([knobs](std::string_view name) { return params::knobs().get(knobs, name); });
}

}  // namespace piano_engine::dsp
