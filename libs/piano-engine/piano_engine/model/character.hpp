#pragma once
#include <cstdint>

namespace piano_engine::model {

// The six seed settings that shape a seeded piano's strand layout and voice curves.
struct Character {
    double range = 0;
    double spread = 0;
    double depth = 0;
    double texture = 0;
    double key_variation = 0;
    double attractor = 0;

    // Drawn from a tone seed at a strength (the `character` knob, 0..100): strength 0 gives the
    // neutral settings (the first four 0, the last two 1), 100 puts the first four in [1.2, 2].
    static Character of(std::uint64_t seed, double strength) noexcept;

    friend bool operator==(const Character&, const Character&) = default;
};

}  // namespace piano_engine::model
