/*
 * Draws random body resonances from a seed and sums them into an impulse response. body_ir chains
 * the steps: body_modes makes the list, modal_ir adds the decaying sines, and unit_energy scales
 * the result. Threads share only a chunk counter and write to separate buffers, which are added
 * after all of them have finished.
 */
#include "piano_engine/dsp/modal.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

#include "korvane_base/numeric.hpp"
#include "korvane_base/splitmix.hpp"

namespace piano_engine::dsp {
namespace {

constexpr std::size_t CHUNK = 32;
// Modes are tested against their floor this often rather than every sample.
constexpr std::size_t FLOOR_CHECK = 512;
constexpr double FLOOR = 1e-5;
// Turns a ringing time into a decay rate: after that time a mode is down to a thousandth. A ring
// of 2 s gives about 3.45 per second.
constexpr double LN_1000 = 6.9078;
constexpr double TWO_PI = 2.0 * std::numbers::pi;

// Turns and shrinks a complex number once per sample, which needs no sine or exponential inside
// the loop. The imaginary part is the output, so a mode starts at amplitude x sin(phase).
void add_mode(const Partial& m, double rate, std::span<double> out) noexcept {
    const double th = m.frequency * TWO_PI / rate;
    const double e = std::exp(-m.decay / rate);
    const double c = e * std::cos(th);
    const double s = e * std::sin(th);
    double re = m.amplitude * std::cos(m.phase);
    double im = m.amplitude * std::sin(m.phase);
    const double floor = m.amplitude * FLOOR;
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] += im;
        const double r2 = c * re - s * im;
        im = s * re + c * im;
        re = r2;
        // The length of the complex number is the envelope, so a zero crossing of the sample
        // itself does not end the mode early.
        if (i % FLOOR_CHECK == 0 && std::hypot(re, im) < floor) break;
    }
}

}  // namespace

std::vector<Partial> body_modes(std::size_t n, double a, double b, double p, std::uint64_t seed) {
    const double f_lo = std::max(28.0, (1.0 - a) * 60.0 + 45.0);
    const double lo = std::log(f_lo);
    const double width = 8.699514748210191 - lo;  // up to ln 6000
    const double span = std::log(6000.0 / f_lo);
    korvane_base::SplitMix64 rng(seed ^ 0x9E3779B97F4A7C15ULL);
    std::vector<Partial> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Four separate statements fix the order of the draws; drawing inside one expression could
        // leave it to the compiler and change the body of a seed.
        const double u1 = rng.uniform();
        const double u2 = rng.uniform();
        const double u3 = rng.uniform();
        const double u4 = rng.uniform();
        const double f = std::exp(u1 * width + lo);
        const double x = std::log(f / f_lo) / span;
        // x is 0 at the lowest frequency and 1 at 6 kHz. The second draw varies the ring between
        // 0.7 and 1.3 times its nominal length.
        const double ring = (std::pow(0.1, x) * b) * (0.7 + 0.6 * u2);
        // The first factor is the high-pass, one half at 100 Hz for p = 1; the second tilts the
        // level gently down with frequency and varies it by 0.5 to 1.5.
        const double amplitude = std::pow((100.0 / f) * (100.0 / f) + 1.0, -p) * (std::pow(f / 200.0, -0.25) * (u3 + 0.5));
        out.push_back({f, amplitude, LN_1000 / ring, 0.0, TWO_PI * u4});
    }
    return out;
}

// The library may report 0 when it does not know the processor count, hence the lower bound.
unsigned modal_threads() noexcept { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

std::vector<double> modal_ir(std::span<const Partial> modes, std::size_t n, double rate, unsigned threads) {
    std::vector<double> out(n, 0.0);
    if (modes.empty() || n == 0) return out;
    const std::size_t chunks = (modes.size() + CHUNK - 1) / CHUNK;
    std::vector<std::vector<double>> buffers(chunks);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        // Each fetch hands a chunk index to one thread alone, so its buffer needs no lock.
        for (std::size_t c = next.fetch_add(1); c < chunks; c = next.fetch_add(1)) {
            buffers[c].assign(n, 0.0);
            const auto chunk = modes.subspan(c * CHUNK, std::min(CHUNK, modes.size() - c * CHUNK));
            for (const Partial& m : chunk) add_mode(m, rate, buffers[c]);
        }
    };
    {
        // The caller counts as one thread, and no more are started than there are chunks: 100
        // modes make 4 chunks, so 8 threads asked for means 3 helpers. Leaving this block joins
        // them, which must happen before the buffers are read.
        const std::size_t helpers = std::min<std::size_t>(std::max(threads, 1u), chunks) - 1;
        std::vector<std::jthread> pool;
        pool.reserve(helpers);
        for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back(work);
        work();
    }
    for (const auto& b : buffers)
        for (std::size_t i = 0; i < n; ++i) out[i] += b[i];
    return out;
}

void unit_energy(std::vector<double>& r) noexcept {
    double sum = 0;
    for (double v : r) sum += v * v;
    if (sum > 0) {
        const double root = std::sqrt(sum);
        for (double& v : r) v /= root;
    }
}

std::vector<double> body_ir(double rate, std::size_t count, double a, double b, double p, std::uint64_t seed) {
    const std::vector<Partial> modes = body_modes(count, a, b, p, seed);
    // With b = 1 at 48000 Hz this is 96000 samples; below b = 0.3 the length stays at 0.6 s.
    const auto n = korvane_base::saturating_cast<std::size_t>(std::max(2.0 * b, 0.6) * rate);
    std::vector<double> r = modal_ir(modes, n, rate);
    unit_energy(r);
    return r;
}

}  // namespace piano_engine::dsp
