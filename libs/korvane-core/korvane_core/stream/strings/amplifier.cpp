#include "korvane_core/stream/strings/amplifier.hpp"

namespace korvane_core::stream::strings {

std::optional<Amplifier> Amplifier::make(const params::Params& knobs, double rate) {
    (void)rate;
    // Read even while no amplifier can be built, so that a sound without the knob stops here as
    // it will once the amplifier is wired in.
    (void)knobs.get("amp_on");
    return std::nullopt;
}

void Amplifier::process(std::span<double>) noexcept {}

bool Amplifier::at_rest() const noexcept { return true; }

}  // namespace korvane_core::stream::strings
