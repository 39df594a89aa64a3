#pragma once
#include <array>
#include <cstddef>
#include <span>

// The inner loops of the partial oscillators: eight consecutive samples of one decaying phasor
// held as eight lanes of 32-bit floats, all turned on by the eighth power of the rotation after
// each group of eight. Called on the engine's rendering thread through the oscillator operations
// (osc.hpp) and the sympathetic bank; nothing here allocates.
//
// Every loop handles whole groups of eight samples only: the count is the smallest length of the
// lists it is given, rounded down to a multiple of 8. The caller writes the remaining samples
// from the lanes as they are left. The AVX2 loops may only run where korvane_base::simd::has_avx2()
// says so; each has a portable twin that rounds every product and sum the same way (no fused
// multiply-add anywhere), so both give the same bits.
namespace piano_engine::stream::synth {

// Eight lanes of one oscillator: real parts X and imaginary parts Y.
struct Lanes {
    alignas(32) std::array<float, 8> re{};
    alignas(32) std::array<float, 8> im{};
};

// The eighth power of an oscillator's rotation, rounded to 32 bits: one lane step.
struct Step8 {
    float c = 1;
    float s = 0;
};

// A weight triple: left = a Y, right = b Y + c X (the quadrature part turns the right channel's
// phase). (1, 1, 0) is neutral.
struct Weights {
    float left = 1;
    float right = 1;
    float quadrature = 0;
    friend bool operator==(const Weights&, const Weights&) = default;
};

// Mono: channel[k] += Y.
void osc_lanes_avx2(Lanes& lanes, Step8 step, std::span<float> channel) noexcept;
void osc_lanes_portable(Lanes& lanes, Step8 step, std::span<float> channel) noexcept;

// Stereo: left += a Y, right += b Y + c X.
void osc_lanes_stereo_avx2(Lanes& lanes, Step8 step, Weights w, std::span<float> left, std::span<float> right) noexcept;
void osc_lanes_stereo_portable(Lanes& lanes, Step8 step, Weights w, std::span<float> left,
                               std::span<float> right) noexcept;

// One side of a pair: its lanes, step, weights and an optional gain row (empty for none).
struct PairLanes {
    Lanes* lanes;
    Step8 step;
    Weights weights;
    std::span<const float> gain;
};

// Two oscillators at once: every sample gets the first one's contribution and then the
// second's, exactly as two single passes would. Mono (stereo false) writes the left channel
// only and ignores the weights; right is then not read.
void osc_lanes_pair_avx2(const PairLanes& first, const PairLanes& second, bool stereo, std::span<float> left,
                         std::span<float> right) noexcept;
void osc_lanes_pair_portable(const PairLanes& first, const PairLanes& second, bool stereo, std::span<float> left,
                             std::span<float> right) noexcept;

// One oscillator times a gain row: mono left += Y g, stereo left += (a Y) g and
// right += (b Y + c X) g.
void osc_lanes_land_avx2(Lanes& lanes, Step8 step, Weights w, bool stereo, std::span<const float> gain,
                         std::span<float> left, std::span<float> right) noexcept;
void osc_lanes_land_portable(Lanes& lanes, Step8 step, Weights w, bool stereo, std::span<const float> gain,
                             std::span<float> left, std::span<float> right) noexcept;

// Eight damper gain ramps stepped together over n samples: gain += coefficient x (target -
// gain), rounded to 32 bits at each operation. Row j < rows (rows = buffer length / max(n, 1),
// at most 8) receives ramp j's gain after each step at buffer[j n + k]; all eight ramps step
// whether or not they have a row.
void land_gains_avx2(std::array<float, 8>& gains, const std::array<float, 8>& targets, float coefficient,
                     std::span<float> rows, std::size_t n) noexcept;
void land_gains_portable(std::array<float, 8>& gains, const std::array<float, 8>& targets, float coefficient,
                         std::span<float> rows, std::size_t n) noexcept;
// The same ramps, and at each of `rests` (sample counts into the n, ascending) every ramp within
// 1e-4 of its target, relative, rests there from then on: the row holds the step before the rest.
void land_gains_resting_avx2(std::array<float, 8>& gains, const std::array<float, 8>& targets, float coefficient,
                             std::span<float> rows, std::size_t n, std::span<const std::size_t> rests) noexcept;

// One lane value's contributions, rounded as every path rounds them.
inline float left_part(Weights w, float y) noexcept { return w.left * y; }
inline float right_part(Weights w, float x, float y) noexcept { return w.right * y + w.quadrature * x; }

}  // namespace piano_engine::stream::synth
