#pragma once
#include <optional>
#include <span>

#include "korvane_core/params/params.hpp"

namespace korvane_core::stream::strings {

// The string engine's one door to the valve amplifier and cabinet: the engine asks here for an
// amplifier when the sound's `amp_on` is 0.5 or more, runs its mono sum through it, and asks it
// whether it has come to rest (for the warm-up and for `idle`).
//
// The amplifier library does not yet offer a block-processing amplifier to this layer, so `make`
// builds none for now and every sound plays without one. Wiring the amplifier in changes this
// class only: it will hold the amplifier built from a knob lookup over the engine's own knob set,
// and forward `process` and `at_rest` to it.
class Amplifier {
public:
    // The amplifier the knobs ask for at this rate, at its operating point; nothing when
    // `amp_on` is below 0.5 or the amplifier cannot be built. Engine-building thread; slow.
    static std::optional<Amplifier> make(const params::Params& knobs, double rate);

    // Runs a mono block in place. Rendering thread; allocates nothing.
    void process(std::span<double> block) noexcept;

    // True once silence no longer changes the amplifier's state.
    bool at_rest() const noexcept;

private:
    Amplifier() = default;
};

}  // namespace korvane_core::stream::strings
