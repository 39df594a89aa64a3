/*
 * Builds the string engine's amplifier by giving orvik::Amp a by-name knob lookup.
 */
#include "korvane_core/stream/strings/amplifier.hpp"

namespace korvane_core::stream::strings {

std::optional<Amplifier> Amplifier::make(const params::Params& knobs, double rate) {
    // The lookup holds knobs by reference, so it must not outlive them.
    auto amp = orvik::Amp::make([&knobs](std::string_view name) { return knobs.get(name); }, rate);
    if (!amp) return std::nullopt;
    return Amplifier(std::move(*amp));
}

}  // namespace korvane_core::stream::strings
