#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "korvane_base/fatal.hpp"
#include "korvane_base/fft.hpp"
#include "korvane_base/splitmix.hpp"
#include "piano_engine/residual/residual.hpp"

namespace piano_engine::residual {
namespace {

using Complex = std::complex<double>;
using korvane_base::SplitMix64;

constexpr std::size_t PHASES = 4096;
constexpr double LENGTH_S = 0.4;
constexpr double FADE_S = 0.05;
constexpr std::uint64_t FIRST_STREAM = 0x9E3779B931177604ULL;
constexpr std::uint64_t SECOND_STREAM = 0x9E3779B92E947C16ULL;
constexpr std::uint64_t TAP_STREAM = 0x9E3779B978E37C14ULL;
constexpr double TAP_LOWEST_HZ = 500;

// Random phases come from a table so that the frame loop needs no trigonometry; the magnitudes
// are kept beside them because the stereo mix normalises by them.
struct Tables {
    std::array<Complex, PHASES> phasors;
    std::array<double, PHASES> norms;
    std::array<double, FRAME> window;  // Hann
};

const Tables& tables() {
    static const Tables t = [] {
        Tables out;
        for (std::size_t i = 0; i < PHASES; ++i) {
            const double angle = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(PHASES);
            out.phasors[i] = {std::cos(angle), std::sin(angle)};
            out.norms[i] = std::abs(out.phasors[i]);
        }
        for (std::size_t i = 0; i < FRAME; ++i)
            out.window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(FRAME));
        return out;
    }();
    return t;
}

// A phase index: the top 12 bits of the next draw.
std::size_t draw(SplitMix64& rng) noexcept { return static_cast<std::size_t>(rng.next() >> 52); }

// A band's level at time t (s) after the strike: a 30 dB rise to the peak, then two slopes.
double level_at(const BandEnvelope& e, double t, double time_scale) noexcept {
    const double peak = e.peak_s / time_scale, early = e.early_slope * time_scale, late = e.late_slope * time_scale;
    if (t < peak) return e.level_db + (1.0 - t / std::max(peak, 0.0001)) * -30.0;
    if (t < peak + 0.1) return e.level_db + early * (t - peak);
    return e.level_db + 0.1 * early + late * (t - peak - 0.1);
}

void inverse(const korvane_base::fft::RealFft<double>& plan, Complex* spectrum, double* out) {
    if (!plan.inverse(spectrum, out)) korvane_base::fatal("ifft");
}

// The transform length of a tap: its samples (eight time constants, at least 64) rounded up to a
// power of two of at least 256.
std::size_t tap_transform(std::size_t length) noexcept {
    std::size_t n = 256;
    while (n < length) n *= 2;
    return n;
}

// The plan for a tap of transform length n (a power of two from 256), made and kept when missing.
const korvane_base::fft::RealFft<double>& tap_plan(RenderScratch& scratch, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t m = 256; m < n; m *= 2) ++i;
    if (scratch.tap_plans.size() <= i) scratch.tap_plans.resize(i + 1);
    if (!scratch.tap_plans[i]) scratch.tap_plans[i] = korvane_base::fft::RealFft<double>::plan_aligned(n);
    return *scratch.tap_plans[i];
}

}  // namespace

std::size_t tap_length(double rate, double tau) noexcept {
    return std::max<std::size_t>(64, static_cast<std::size_t>(std::floor(8.0 * tau * rate)));
}

RenderScratch::RenderScratch(double rate, double longest_tap) : spectrum1(BINS), spectrum2(BINS), frame(FRAME) {
    plan = korvane_base::fft::RealFft<double>::plan_aligned(FRAME);
    (void)tables();  // made on first use, under the language's guard: here rather than mid-render
    if (rate > 0 && longest_tap > 0) {
        const std::size_t longest = tap_transform(tap_length(rate, longest_tap));
        for (std::size_t n = 256; n <= longest; n *= 2) (void)tap_plan(*this, n);
        // Filled, not only reserved: the pages are met here rather than at a strike.
        tap_spectrum.assign(longest / 2 + 1, Complex{});
        tap_samples.assign(longest, 0.0);
    }
}

std::pair<std::vector<float>, std::vector<float>> Residual::render_at(const Envelopes& envelopes, const std::array<double, BANDS>& gains,
                                                                      double reference, std::uint64_t seed, double rate, double spread,
                                                                      double time_scale) const {
    RenderScratch scratch;
    std::pair<std::vector<float>, std::vector<float>> out;
    render_into(envelopes, gains, reference, seed, rate, spread, time_scale, scratch, out.first, out.second);
    return out;
}

Plan Residual::plan(const Envelopes& envelopes, const std::array<double, BANDS>& gains, double reference, std::uint64_t seed,
                    double rate, double spread, double time_scale, std::optional<double> gain) const noexcept {
    return Plan{this, envelopes, gains, reference, seed, rate, spread, time_scale, gain};
}

void Stream::start(const Plan& plan) noexcept {
    plan_ = plan;
    const std::vector<double>& edges = plan.table->band_edges;
    // Each bin's band, and how many bins each band has: the first band whose edges hold the
    // bin's frequency. Ascending edges (every measured table's) are walked beside the bins; a
    // table of any other order is searched band by band for each bin, as its bands may overlap.
    const bool ascending = std::is_sorted(edges.begin(), edges.end());
    count_.fill(0);
    std::size_t from = 0;
    for (std::size_t k = 0; k < BINS; ++k) {
        const double f = static_cast<double>(k) * plan.rate / static_cast<double>(FRAME);
        band_of_[k] = -1;
        if (k > 0) {
            if (ascending)
                while (from < BANDS && !(f < edges[from + 1])) ++from;
            for (std::size_t b = ascending ? from : 0; b < BANDS; ++b) {
                if (edges[b] <= f && f < edges[b + 1]) {
                    band_of_[k] = static_cast<std::int16_t>(b);
                    ++count_[b];
                    break;
                }
                if (ascending) break;
            }
        }
        // The pair's low bins stay mostly alike, so the bass does not wander between the sides.
        const double s = std::clamp((f - 110.0) / 180.0, 0.0, 1.0);
        stereo_[k] = plan.spread * (0.35 + 0.65 * s * s * (3.0 - 2.0 * s));
    }
    rng1_ = SplitMix64(plan.seed ^ FIRST_STREAM);
    rng2_ = SplitMix64(plan.seed ^ SECOND_STREAM);
    frame_ = 0;
    length_ = static_cast<std::size_t>(std::floor(LENGTH_S * plan.rate));
    fade_ = static_cast<std::size_t>(std::floor(FADE_S * plan.rate));
    fade_from_ = length_ - std::min(length_, fade_);
    sums1_.fill(0.0);
    sums2_.fill(0.0);
}

void Stream::stop() noexcept {
    frame_ = 0;
    length_ = 0;
}

void Stream::render_until(std::size_t until, RenderScratch& scratch, std::vector<float>& left, std::vector<float>& right) noexcept {
    while (!done() && left.size() < until) next_frame(scratch, left, right);
}

// The frames overlap-add into a window of FRAME sums that slides on by HOP after each frame: the
// HOP sums leaving it are final (no later frame reaches back), so they go out as samples, with
// the fade over the last FADE_S and the plan's gain applied on the way.
void Stream::hop_out(std::array<double, FRAME>& sums, std::vector<float>& out) noexcept {
    const std::size_t start = HOP * frame_;
    for (std::size_t i = 0; i < HOP && start + i < length_; ++i) {
        const std::size_t s = start + i;
        double v = sums[i];
        if (s >= fade_from_) v *= static_cast<double>(length_ - 1 - s) / static_cast<double>(fade_);
        float x = static_cast<float>(v);
        if (plan_.gain) x = static_cast<float>(x * *plan_.gain);
        out.push_back(x);
    }
    std::copy(sums.begin() + HOP, sums.end(), sums.begin());
    std::fill(sums.end() - HOP, sums.end(), 0.0);
}

void Stream::next_frame(RenderScratch& scratch, std::vector<float>& left, std::vector<float>& right) noexcept {
    const Tables& tab = tables();
    const Plan& p = plan_;
    const std::size_t j = frame_;
    const bool pair = p.spread > 0;
    const double t = static_cast<double>(HOP * j + FRAME / 2) / p.rate;
    std::array<double, BANDS> amplitude{};
    bool sounding = false;
    for (std::size_t b = 0; b < BANDS; ++b) {
        if (!p.envelopes[b]) continue;
        const double level = level_at(*p.envelopes[b], t, p.time_scale);
        if (level > -100.0 && p.gains[b] > 0 && count_[b] > 0) {
            amplitude[b] = std::pow(10.0, level / 20.0) * p.reference * p.gains[b] / (3.0 * std::sqrt(static_cast<double>(count_[b])));
            sounding = true;
        }
    }
    if (sounding) {
        Complex* spectrum1 = scratch.spectrum1.data();
        Complex* spectrum2 = scratch.spectrum2.data();
        for (std::size_t k = 0; k < BINS; ++k) {
            const int b = band_of_[k];
            if (b < 0 || amplitude[static_cast<std::size_t>(b)] == 0) {
                spectrum1[k] = 0;
                if (pair) spectrum2[k] = 0;
                continue;
            }
            // Written out part by part, as the complex operators would compute them: the compiler
            // otherwise takes each phasor through memory, which cost more than the arithmetic.
            const double a = amplitude[static_cast<std::size_t>(b)];
            const std::size_t i1 = draw(rng1_);
            const double re1 = tab.phasors[i1].real(), im1 = tab.phasors[i1].imag();
            spectrum1[k] = Complex(re1 * a, im1 * a);
            if (pair) {
                const std::size_t i2 = draw(rng2_);
                double re = tab.phasors[i2].real(), im = tab.phasors[i2].imag();
                double magnitude = tab.norms[i2];
                if (stereo_[k] != 1.0) {
                    const double s = stereo_[k], rest = 1.0 - stereo_[k];
                    re = re * s + re1 * rest;
                    im = im * s + im1 * rest;
                    magnitude = std::abs(Complex(re, im));
                }
                const double m = std::max(magnitude, 1e-9);
                spectrum2[k] = Complex(re * a / m, im * a / m);
            }
        }
        double* frame = scratch.frame.data();
        const auto add = [&](Complex* spectrum, std::array<double, FRAME>& sums) {
            spectrum[0].imag(0);
            spectrum[BINS - 1].imag(0);
            inverse(*scratch.plan, spectrum, frame);
            for (std::size_t i = 0; i < FRAME; ++i) sums[i] += frame[i] * tab.window[i];
        };
        add(spectrum1, sums1_);
        if (pair) add(spectrum2, sums2_);
    }
    hop_out(sums1_, left);
    if (pair) hop_out(sums2_, right);
    ++frame_;
}

void Residual::render_into(const Envelopes& envelopes, const std::array<double, BANDS>& gains, double reference, std::uint64_t seed,
                           double rate, double spread, double time_scale, RenderScratch& scratch, std::vector<float>& left,
                           std::vector<float>& right) const {
    Stream& whole = scratch.whole;
    whole.start(plan(envelopes, gains, reference, seed, rate, spread, time_scale));
    left.clear();
    right.clear();
    whole.render_until(whole.length(), scratch, left, right);
}

std::vector<float> Residual::pick_tap(const Envelopes& envelopes, double gain, double reference, std::uint64_t seed, double rate,
                                      double tau) const {
    RenderScratch scratch;
    std::vector<float> out;
    pick_tap_into(envelopes, gain, reference, seed, rate, tau, scratch, out);
    return out;
}

void Residual::pick_tap_into(const Envelopes& envelopes, double gain, double reference, std::uint64_t seed, double rate, double tau,
                             RenderScratch& scratch, std::vector<float>& out) const {
    const std::size_t length = tap_length(rate, tau);
    const std::size_t n = tap_transform(length);
    const double nn = static_cast<double>(n);

    auto& spectrum = scratch.tap_spectrum;
    spectrum.assign(n / 2 + 1, Complex{});
    SplitMix64 rng(seed ^ TAP_STREAM);
    for (std::size_t b = 0; b < BANDS; ++b) {
        if (!envelopes[b]) continue;
        const double lower = std::max(band_edges[b], TAP_LOWEST_HZ), upper = band_edges[b + 1];
        const auto first = static_cast<std::size_t>(std::max(1.0, std::ceil(lower * nn / rate)));
        const double top = std::min(std::floor(upper * nn / rate), nn / 2.0 - 1.0);
        if (top < static_cast<double>(first)) continue;
        const auto last = static_cast<std::size_t>(top);
        const double bins = static_cast<double>(last - first + 1);
        const double level = std::pow(10.0, envelopes[b]->level_db / 10.0);
        const double amplitude = std::sqrt(level * reference * reference * gain * gain * nn * nn / (2.0 * bins));
        for (std::size_t k = first; k <= last; ++k) spectrum[k] += std::polar(amplitude, 2.0 * std::numbers::pi * rng.uniform());
    }
    auto& samples = scratch.tap_samples;
    samples.assign(n, 0.0);
    inverse(tap_plan(scratch, n), spectrum.data(), samples.data());
    out.resize(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<float>(samples[i] / nn * std::exp(-(static_cast<double>(i) / rate) / tau));
}

}  // namespace piano_engine::residual
