#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// The felt-on-string noise of a strike: white noise through a two-pole band filter, faded in
// over its attack and decaying with its time constant, sounding for a fixed number of samples.
// Set up when a voice is built; run on the engine's rendering thread; allocates nothing.
namespace piano_engine::stream::synth {

struct Noise {
    double b0 = 0;  // gain of the newest noise value
    double b2 = 0;  // gain of the noise value two steps back
    double a1 = 0;  // feedback of the last output
    double a2 = 0;  // feedback of the output two steps back
    double x1 = 0, x2 = 0;  // last two noise values, newest first
    double y1 = 0, y2 = 0;  // last two outputs, newest first
    std::uint64_t generator = 0;  // SplitMix64 state
    double gain = 0;
    double time = 0;    // decay time constant, s
    double attack = 0;  // fade-in, samples
    std::uint64_t length = 0;  // samples after the strike that sound

    // Adds n samples into channel (at least n long), the first being `age` samples after the
    // strike, at sample rate fs. Samples at or past `length` are not made and leave the filter
    // and generator as they are.
    void add(std::span<float> channel, std::size_t n, std::uint64_t age, double fs) noexcept;
};

}  // namespace piano_engine::stream::synth
