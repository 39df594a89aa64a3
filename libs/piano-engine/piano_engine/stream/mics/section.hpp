#pragma once
#include <cstddef>
#include <span>

#include "korvane_core/eq/section.hpp"

// The microphones' second-order filters in 32-bit floats, with their running state, and the
// kernel that runs up to eight of them at once. Called on the engine's rendering thread;
// nothing here allocates.
namespace piano_engine::stream::mics {

// One biquad: coefficients (divided by a0) and its two states.
struct Section {
    float a1 = 0, a2 = 0, s1 = 0, s2 = 0, b0 = 1, b1 = 0, b2 = 0;

    // A cookbook design kept as floats, states at rest.
    static Section of(const korvane_core::eq::Section& d) noexcept;

    bool at_rest() const noexcept { return s1 == 0.0f && s2 == 0.0f; }

    // Filters samples in place: y = b0 x + s1; s1 = b1 x - a1 y + s2; s2 = b2 x - a2 y.
    void run(std::span<float> samples) noexcept;
};

// One section over one list of samples.
struct Job {
    Section* section;
    float* samples;
    std::size_t count;
};

// Runs `count` jobs (1..8) side by side over the smallest count among them, in eight lanes of
// one vector; each sample and state comes out as Section::run would make it. Only on
// processors with AVX2.
void run_lanes_avx2(const Job* jobs, std::size_t count) noexcept;

}  // namespace piano_engine::stream::mics
