#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace korvane_core::body {

// The body's impulse response at a sample rate: the sum of modes_at's resonances below 0.45 of
// the rate, lasting 80/60 of the longest ring time (at most 1.5 s), high-passed at the air
// resonance (twice over with `body_reflex` at 0.5 or more) and scaled to unit power gain over
// 60 Hz to 8 kHz, each frequency weighted by 1/f so every octave counts the same.
// Runs only while engines are built: it allocates and plans an FFT.
std::vector<float> response_at(std::span<const double> values, double rate, std::uint64_t seed, bool second_side);

}  // namespace korvane_core::body
