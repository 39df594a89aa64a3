#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "piano_engine/model/partial.hpp"

// Damped resonances of a body, drawn from a seed and summed into impulse responses. Called while
// an engine is built, on the constructing thread; everything here allocates its result.
namespace piano_engine::dsp {

using model::Partial;

// n resonances log-uniform between the body's lowest frequency (45 Hz at size a = 1, 105 Hz at
// 0) and 6 kHz, ringing b seconds at the bottom and a tenth of that at the top, high-passed
// around 100 Hz with order p. The same arguments give the same list.
std::vector<Partial> body_modes(std::size_t n, double a, double b, double p, std::uint64_t seed);

// How many threads modal_ir uses by default, the caller included.
unsigned modal_threads() noexcept;

// The sum of the modes over n samples. Modes are summed in chunks of 32, spread over `threads`
// threads (the caller takes part) and added in chunk order, so the samples are the same for any
// thread count. A mode stops once it has fallen 100 dB below its start.
std::vector<double> modal_ir(std::span<const Partial> modes, std::size_t n, double rate, unsigned threads = modal_threads());

// body_modes summed over max(2 b, 0.6) seconds and scaled to unit energy.
std::vector<double> body_ir(double rate, std::size_t count, double a, double b, double p, std::uint64_t seed);

// Scales r to unit energy; all zeros stay zeros.
void unit_energy(std::vector<double>& r) noexcept;

}  // namespace piano_engine::dsp
