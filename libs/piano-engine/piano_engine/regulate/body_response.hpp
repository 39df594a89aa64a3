#pragma once
#include <array>
#include <complex>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace piano_engine::regulate {

// The engine's 300 Hz body high-pass (b0, b1, b2, a1, a2), the cookbook's second-order
// Butterworth, computed in double precision and kept as floats.
struct HighPass {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    static HighPass at(double rate) noexcept;
};

// One partial as the early energy sees it: complex amplitude (amplitude x e^(j phase)),
// frequency, amplitude decay rate and its drive weights and feed share.
struct EnergyRecord {
    std::complex<double> amplitude;
    double frequency = 0;
    double decay = 0;
    float right = 0;       // right in-phase weight
    float quadrature = 0;  // right quadrature weight
    float left = 0;
    float share = 1;
};

// The body of one engine described per frequency bin: how much of each partial should feed it
// and how loud a note sounds through it. Built once at construction (allocates, plans an FFT),
// then read from any thread; the queries allocate nothing except early_energy's sorted copy
// (which a caller may lend).
struct BodyResponse {
    std::vector<std::complex<float>> spectrum_left;   // channel 0 with the low bypass
    std::vector<std::complex<float>> spectrum_right;  // channel 1 with the low bypass
    std::vector<std::complex<float>> send;            // the low-bypass spectrum
    std::vector<float> power;       // smoothed mean power of the two spectra
    std::vector<float> body_power;  // the same without the bypass: the body's colouring
    double bin_width = 0;           // Hz

    // From the two body impulse responses: transforms of at least 65536 points, the part below
    // 300 Hz handed past the body by `bypass` (1 - `body_low`).
    static BodyResponse with_send(std::span<const float> left, std::span<const float> right, const HighPass& hp,
                                  float bypass, double rate);

    // The share of the body's colouring a partial takes so that its level stays within a factor
    // `allowed` of what a smooth body would give; 1 beyond the tables.
    float feed_share(double frequency, float left, float right, float quadrature, float allowed) const noexcept;

    // The energy of both outputs over the first half second of the listed partials through the
    // body, beats counted between partials up to 40 Hz apart.
    double early_energy(std::span<const EnergyRecord> records) const;
    // One partial at each output, as early_energy sums it.
    struct EnergyTerm {
        double frequency, decay;
        std::complex<double> p, q;
    };
    // The same, working in `terms` (no allocation when it has room for the records).
    double early_energy(std::span<const EnergyRecord> records, std::vector<EnergyTerm>& terms) const;
};

// The bounds [lo, hi) of the smoothing window of bin j among m bins: a third of an octave each
// side, at least 8 bins each side.
std::array<std::size_t, 2> smoothing_window(std::size_t j, std::size_t m) noexcept;

}  // namespace piano_engine::regulate
