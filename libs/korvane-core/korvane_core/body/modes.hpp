#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace korvane_core::body {

// One resonance of the guitar body: a decaying sine.
struct Mode {
    double freq = 0.0;  // Hz
    double gain = 0.0;  // signed amplitude of the sine
    double ring = 0.0;  // seconds to fall by 60 dB
    friend bool operator==(const Mode&, const Mode&) = default;
};

// The body kind the `body_modes` knob selects: its value rounded half up and limited to 0..3.
// 0: the air and the top with small modes from 300 Hz; 1: a guitar's own low family, small modes
// from 900 Hz; 2: a classical box; 3: a steel-string box (2 and 3: the extended low family, small
// modes from 1500 Hz).
int kind_of(double body_modes) noexcept;

// The body's resonances from the body knobs (knob values in table order): the air, the top, the
// kind's low family (with the back plate for kinds 2 and 3 when `body_back` is above 0), then
// the small modes of the upper range, drawn from the seed. The second side of the body has the
// same modes with some signs flipped, drawn from the seed too. Equal inputs give equal lists.
// Called while engines are built; allocates the list.
std::vector<Mode> modes_at(std::span<const double> values, std::uint64_t seed, bool second_side);

}  // namespace korvane_core::body
