#pragma once
#include <optional>
#include <span>

#include "korvane_core/params/params.hpp"
#include "orvik/amp.hpp"

namespace korvane_core::stream::strings {

// The string engine's one door to the valve amplifier and cabinet: the engine asks here for an
// amplifier when the sound's `amp_on` is 0.5 or more, runs its mono sum through it, and asks it
// whether it has come to rest (for the warm-up and for `idle`).
class Amplifier {
public:
    // The amplifier the knobs ask for at this rate, at its operating point and trimmed to the dry
    // loudness; nothing when `amp_on` is below 0.5 or the amplifier cannot be built. Reads the
    // knobs through the engine's knob set, so an unknown name stops as every knob read does.
    // Engine-building thread; slow (it may measure the trim), allocates.
    static std::optional<Amplifier> make(const params::Params& knobs, double rate);

    // Runs a mono block in place. Rendering thread; allocates nothing, takes no lock.
    void process(std::span<double> block) noexcept { amp_.process(block); }

    // True once the input has been quiet for the amplifier's rest length.
    bool at_rest() const noexcept { return amp_.at_rest(); }

private:
    explicit Amplifier(orvik::Amp amp) : amp_(std::move(amp)) {}
    orvik::Amp amp_;
};

}  // namespace korvane_core::stream::strings
