#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "korvane_base/mapped_blocks.hpp"
#include "piano_engine/stream/synth/oscillators/complex.hpp"
#include "piano_engine/stream/synth/oscillators/osc_lanes.hpp"

// A partial as an exponentially decaying complex phasor, and the operations that add its samples
// into 32-bit float channels. Called on the engine's rendering thread (the voices and the
// sympathetic bank); nothing here allocates or locks.
//
// The sample at position k of a call is Im(s z^k) for the state s and the rotation z. A call
// seeds eight lanes with s z^0 .. s z^7 in 64-bit arithmetic, renders them in 32 bits, and
// returns s z^n computed in 64 bits from a cached power, so rounding never builds up from one
// call to the next. Each operation picks the AVX2 lanes when korvane_base::simd::has_avx2()
// says so and the portable lanes otherwise; both give the same bits.
namespace piano_engine::stream::synth {

// The powers a call uses: z^8 for the lane step and z^n to advance the state.
struct Powers {
    Cx eighth;
    Cx nth;
};

// z^8 by three squarings.
Cx eighth_power(Cx z) noexcept;
// z^n by squaring and multiplying, n taken as an unsigned 32-bit count; z^0 = (1, 0).
Cx nth_power(Cx z, std::uint64_t n) noexcept;

// One partial of a voice or of the sympathetic bank.
struct Osc {
    Cx state;            // the next sample's phasor; its imaginary part is the sample
    Cx free_rotation;    // per sample with the damper off the string
    Cx damped_rotation;  // per sample with the damper fully down
    double damping_slope = 0;  // -extra / fs: rotation at damping d = free x e^(slope d)
    float right = 1;           // right in-phase weight
    float quadrature = 0;      // right quadrature weight
    // Power cache: the rotation of the last call, its eighth power and its power_count-th power.
    Cx power_base{UNSET, UNSET};
    Cx eighth;
    Cx nth;
    std::uint64_t power_count = ~std::uint64_t{0};
    // Rotation cache for a damping level.
    double cached_damping = UNSET;
    Cx cached_rotation;
    float left = 1;   // left weight
    float share = 0;  // gain of the mono send (0: none)
    std::uint8_t string = 255;  // strand 0..19, 255 for none

    Weights weights() const noexcept { return {left, right, quadrature}; }

    // The powers of a call with rotation z over n samples, from the cache where it holds them.
    Powers powers(Cx z, std::uint64_t n) noexcept;
};

// A voice's oscillators. Each list is some hundreds of kilobytes and an engine keeps one for every
// voice and every preparation: the lists are blocks of their own that go back to the system with
// the engine (korvane_base/mapped_blocks.hpp), rather than staying in the arenas of the threads
// that made them. Their pages come in as they are first written: the lists that a rendering thread
// fills are mapped where they are reserved (reserve_touched), the others cost only what is filled.
using Oscs = korvane_base::ReservedVector<Osc>;

// A silent oscillator (state 0, caches empty, neutral weights, no strand) of a partial at
// frequency Hz decaying at decay 1/s, and at decay + damper_decay with the damper down.
Osc decaying_osc(double frequency, double decay, double damper_decay, double rate) noexcept;
// The same oscillator from its parts, for callers that work them out ahead: `turn` its
// phase_step, `free` and `damped` its decay_step with the damper off and down (decay, and decay
// + damper_decay), `slope` = -damper_decay / rate.
Osc decaying_osc(Cx turn, double free, double damped, double slope) noexcept;
// The cosine and sine of the phase a partial at frequency Hz turns by per sample.
Cx phase_step(double frequency, double rate) noexcept;
// The magnitude a partial decaying at decay 1/s keeps per sample.
double decay_step(double decay, double rate) noexcept;

// Mono: channel[0..n) += Im(s z^k). The channel holds at least n samples. Returns s z^n.
Cx add_osc(Cx state, Cx z, const Powers& p, std::span<float> channel, std::size_t n) noexcept;

// Stereo over m = the shorter channel: left += a Im, right += b Im + c Re. A left channel of
// length 0 writes nothing and returns the state; otherwise returns s x the call's n-th power.
Cx add_osc_stereo(Cx state, Cx z, const Powers& p, Weights w, std::span<float> left, std::span<float> right) noexcept;

// One side of add_osc_pair; gain is an optional row of at least n samples (empty for none).
struct PairOsc {
    Cx state;
    Cx rotation;
    Powers powers;
    Weights weights;
    std::span<const float> gain;
};

// Two oscillators in one pass, each sample taking the first one's contribution and then the
// second's: the same samples as rendering them one after the other. Without stereo only the left
// channel is written, unweighted. Returns both advanced states.
std::array<Cx, 2> add_osc_pair(const PairOsc& first, const PairOsc& second, bool stereo, std::span<float> left,
                               std::span<float> right, std::size_t n) noexcept;

// One oscillator times a gain row of at least n samples: mono left += Im x g, stereo
// left += (a Im) g and right += (b Im + c Re) g. Returns s z^n.
Cx add_osc_gain(Cx state, Cx z, const Powers& p, Weights w, bool stereo, std::span<const float> gain,
                std::span<float> left, std::span<float> right, std::size_t n) noexcept;

// A voice partial into its four channels (A left or mono, B right, C left only, D right only)
// over the length of A: mono into A; stereo into C alone or D alone, unweighted, when the
// partial sits in one channel, else weighted into A and B. Returns the advanced state.
Cx run_osc(Osc& osc, Cx z, bool stereo, std::span<float> a, std::span<float> b, std::span<float> c,
           std::span<float> d) noexcept;

// The partial's mono send: its feed share times the mean of its two channels (a one-channel
// partial at 1/sqrt 2, as its channel carries it at sqrt 2), added to channel[0..n). The
// partial's state does not move.
void add_less(Osc& osc, Cx z, bool stereo, std::span<float> channel, std::size_t n) noexcept;

}  // namespace piano_engine::stream::synth
