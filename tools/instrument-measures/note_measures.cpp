/*
 * Measures one note by reading peaks and sums from windowed power spectra. measure_note drives the
 * helpers: a long spectrum of the steady part gives the partials, a line fit turns them into f0
 * and B, and that fit then tells the decay and away-from-partials steps where to look. The partial
 * search must therefore come first; when it finds nothing, the key's nominal pitch with B = 0
 * stands in. The centroids and the level do not depend on the fit. The helpers share no state and
 * pass everything through arguments and results.
 */
#include "note_measures.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "korvane_base/fft.hpp"

namespace korvane_tools {

namespace {

// The power spectrum of mono[start, start + length) under a Hann window, zero-padded; samples
// outside the signal count as silence.
struct Spectrum {
    // Squared magnitudes with no correction for window or length, so levels are only comparable
    // between spectra taken the same way.
    std::vector<double> power;
    double bin_hz = 0;

    double hz(double bin) const { return bin * bin_hz; }
};

// Padding narrows the bin spacing for peak reading: 0.5 s at 48 kHz is 24000 samples, which needs
// 96000 and so gets 131072, or about 0.37 Hz a bin.
std::size_t padded(std::size_t length) {
    std::size_t n = 1024;
    while (n < 4 * length) n *= 2;
    return n;
}

// The caller must keep length within size, because the frame holds size samples and is filled up
// to length.
Spectrum spectrum(std::span<const double> mono, double rate, std::ptrdiff_t start, std::size_t length,
                  std::size_t size) {
    std::vector<double> frame(size, 0.0);
    for (std::size_t i = 0; i < length; ++i) {
        // Signed, because a stretch may begin before sample 0, as the attack window does when the
        // onset lies less than 10 ms into the signal.
        const std::ptrdiff_t at = start + static_cast<std::ptrdiff_t>(i);
        if (at < 0 || at >= static_cast<std::ptrdiff_t>(mono.size())) continue;
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (double(i) + 0.5) / double(length));
        frame[i] = mono[static_cast<std::size_t>(at)] * w;
    }
    const auto fft = korvane_base::fft::RealFft<double>::plan(size);
    std::vector<std::complex<double>> bins(fft->bins());
    fft->forward(frame.data(), bins.data());
    Spectrum s;
    s.power.resize(bins.size());
    for (std::size_t k = 0; k < bins.size(); ++k) s.power[k] = std::norm(bins[k]);
    s.bin_hz = rate / double(size);
    return s;
}

// The -400 dB default marks an empty search range; measure_note tests for it with a threshold of
// -390.
struct Peak {
    double hz = 0;
    double db = -400;
};

// The highest peak between lo and hi Hz, its frequency refined by a parabola through log levels.
Peak highest(const Spectrum& s, double lo, double hi) {
    // The limits leave out the first and last bins, so the parabola below has a neighbour on both
    // sides.
    const auto a = static_cast<std::size_t>(std::max(1.0, std::ceil(lo / s.bin_hz)));
    const auto b = std::min(s.power.size() - 2, static_cast<std::size_t>(std::floor(hi / s.bin_hz)));
    if (a > b) return {};
    std::size_t best = a;
    for (std::size_t k = a; k <= b; ++k)
        if (s.power[k] > s.power[best]) best = k;
    // The tiny addend keeps the logarithm finite: an empty bin reads -3000 dB, well under the
    // "nothing found" threshold.
    const auto db = [&](std::size_t k) { return 10 * std::log10(s.power[k] + 1e-300); };
    const double l = db(best - 1), c = db(best), r = db(best + 1);
    const double den = l - 2 * c + r;
    // The highest bin of a range can sit on a slope at its edge, so the shift is held to half a
    // bin and dropped when the three points do not curve downwards. Levels of -6, 0 and -3 dB give
    // a shift of 1/6 bin and a peak of 0.125 dB.
    const double shift = den < 0 ? std::clamp(0.5 * (l - r) / den, -0.5, 0.5) : 0.0;
    return {s.hz(double(best) + shift), c - 0.25 * (l - r) * shift};
}

double partial_hz(double f0, double b, int n) { return n * f0 * std::sqrt(1 + b * n * n); }

struct Fit {
    double f0 = 0, b = 0;
    bool ok = false;
};

// Least squares through (n^2, (f_n/n)^2): intercept f0^2, slope f0^2 * B.
Fit fit_stiffness(const std::vector<std::pair<int, double>>& found) {
    // Two points would fit any line exactly, so a third is required before B means anything.
    if (found.size() < 3) return {};
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& [n, f] : found) {
        const double x = double(n) * n, y = (f / n) * (f / n);
        sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    const double m = double(found.size());
    const double den = m * sxx - sx * sx;
    if (den <= 0) return {};
    const double slope = (m * sxy - sx * sy) / den;
    const double intercept = (sy - slope * sx) / m;
    if (intercept <= 0) return {};
    return {std::sqrt(intercept), slope / intercept, true};
}

// Weights by amplitude, the root of the power, so weaker upper partials count for more than they
// would by power. Silence gives 0.
double centroid(const Spectrum& s) {
    double weighted = 0, total = 0;
    for (std::size_t k = 0; k < s.power.size(); ++k) {
        const double f = s.hz(double(k));
        if (f < 20) continue;
        const double a = std::sqrt(s.power[k]);
        weighted += f * a;
        total += a;
    }
    return total > 0 ? weighted / total : 0;
}

// Partials rise with n, so one forward walk over the bins can carry the index of the partial just
// below. The first partial must lie under half the rate, or there is nothing to compare with.
double away_share(const Spectrum& s, double f0, double b, double rate) {
    std::vector<double> partials;
    for (int n = 1; n < 4000; ++n) {
        const double f = partial_hz(f0, b, n);
        if (f >= rate / 2) break;
        partials.push_back(f);
    }
    double away = 0, total = 0;
    std::size_t next = 0;
    for (std::size_t k = 0; k < s.power.size(); ++k) {
        const double f = s.hz(double(k));
        if (f < 20) continue;
        while (next + 1 < partials.size() && partials[next + 1] <= f) ++next;
        double nearest = std::abs(f - partials[next]);
        if (next + 1 < partials.size()) nearest = std::min(nearest, std::abs(partials[next + 1] - f));
        total += s.power[k];
        // With partials 100 Hz apart, the bins between 130 and 170 Hz count as away.
        if (nearest > 0.3 * f0) away += s.power[k];
    }
    return total > 0 ? away / total : 0;
}

// The median of the levels (dB) of bins lying more than 0.3*f0 from the given partials, up to the
// highest of them: the floor a partial's decay is read against.
double floor_db(const Spectrum& s, const std::vector<double>& partials, double f0) {
    std::vector<double> levels;
    // Reaches one f0 past the last partial, so the gap above it contributes to the floor too. The
    // list must not be empty.
    const double top = partials.back() + f0;
    for (std::size_t k = 1; k < s.power.size() && s.hz(double(k)) < top; ++k) {
        const double f = s.hz(double(k));
        bool near = false;
        for (double p : partials) near = near || std::abs(f - p) <= 0.3 * f0;
        if (!near) levels.push_back(10 * std::log10(s.power[k] + 1e-300));
    }
    if (levels.empty()) return -400;
    std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

}  // namespace

double key_pitch(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

NoteMeasures measure_note(std::span<const double> mono, double rate, std::size_t onset, int key) {
    NoteMeasures m;
    // Seconds from the onset to a signed sample index; negative times are allowed.
    const auto at = [&](double seconds) { return static_cast<std::ptrdiff_t>(onset) + std::ptrdiff_t(std::lround(seconds * rate)); };
    const auto samples = [&](double seconds) { return static_cast<std::size_t>(std::lround(seconds * rate)); };
    const double nominal = key_pitch(key);

    // Partials over 0.1-0.6 s.
    const std::size_t steady = samples(0.5);
    const Spectrum s = spectrum(mono, rate, at(0.1), steady, padded(steady));
    const double semitone = std::pow(2.0, 1.0 / 12.0);
    const Peak first = highest(s, nominal / semitone, nominal * semitone);
    Fit fit{nominal, 0, false};
    if (first.db > -390) {
        std::vector<std::pair<int, double>> found{{1, first.hz}};
        std::vector<Peak> peaks{first};
        // Until three partials are found, the search assumes exact multiples of partial 1. After
        // that each new peak refits f0 and B, so the window follows the stretching of the upper
        // partials.
        double f0 = first.hz, b = 0;
        for (int n = 2; n <= 15; ++n) {
            const double expected = partial_hz(f0, b, n);
            // Stops before a window would cross half the rate: at 48 kHz, f0 = 2637 Hz with B = 0
            // ends after partial 8.
            if (expected + 0.3 * f0 >= rate / 2) break;
            const Peak p = highest(s, expected - 0.3 * f0, expected + 0.3 * f0);
            peaks.push_back(p);
            found.emplace_back(n, p.hz);
            if (const Fit f = fit_stiffness(found); f.ok) f0 = f.f0, b = std::max(0.0, f.b);
        }
        double loudest = -400;
        for (const Peak& p : peaks) loudest = std::max(loudest, p.db);
        std::vector<std::pair<int, double>> kept;
        // Weak peaks may be noise, so they are left out of the final fit. This relies on peaks and
        // found having been filled in step.
        for (std::size_t i = 0; i < peaks.size(); ++i)
            if (peaks[i].db >= loudest - 70) kept.push_back(found[i]);
        m.partials_found = int(kept.size());
        m.cents = 1200 * std::log2(first.hz / nominal);
        if (const Fit f = fit_stiffness(kept); f.ok) {
            fit = f;
            m.f0 = f.f0;
            m.stiffness = f.b;
        } else {
            // Too few partials for a line: f0 falls back to partial 1 and stiffness stays empty.
            fit = {first.hz, 0, true};
            m.f0 = first.hz;
        }
    }

    // Decays of partials 1, 2, 3 and 5 over 0.2-3 s.
    {
        constexpr int numbers[4] = {1, 2, 3, 5};
        std::vector<double> partials;
        // The sixth partial is not measured; it is there so that floor_db leaves its bins out of
        // the noise.
        for (int n = 1; n <= 6; ++n) partials.push_back(partial_hz(fit.f0, fit.b, n));
        std::vector<double> times, floors;
        std::vector<std::vector<double>> levels(4);
        for (double t = 0.2; t + 8192 / rate <= 3.0 + 1e-9; t += 1024 / rate) {
            const Spectrum f = spectrum(mono, rate, at(t), 8192, 8192);
            // Each level is dated at the middle of its frame.
            times.push_back(t + 4096 / rate);
            floors.push_back(floor_db(f, partials, fit.f0));
            for (int i = 0; i < 4; ++i) {
                const double hz = partials[std::size_t(numbers[i] - 1)];
                const auto lo = static_cast<std::size_t>(std::max(1.0, std::floor((hz - 0.15 * fit.f0) / f.bin_hz)));
                const auto hi = std::min(f.power.size() - 1, static_cast<std::size_t>(std::ceil((hz + 0.15 * fit.f0) / f.bin_hz)));
                double best = 0;
                for (std::size_t k = lo; k <= hi; ++k) best = std::max(best, f.power[k]);
                levels[std::size_t(i)].push_back(10 * std::log10(best + 1e-300));
            }
        }
        for (int i = 0; i < 4; ++i) {
            // A partial at or above half the rate has no bins of its own, so its decay stays
            // empty.
            if (partials[std::size_t(numbers[i] - 1)] >= rate / 2) continue;
            double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
            for (std::size_t j = 0; j < times.size(); ++j) {
                const double y = levels[std::size_t(i)][j];
                // Frames near the noise would flatten the line and make the ring look longer.
                if (y < floors[j] + 10) continue;
                sx += times[j], sy += y, sxx += times[j] * times[j], sxy += times[j] * y, count += 1;
            }
            if (count < 5) continue;
            const double den = count * sxx - sx * sx;
            if (den <= 0) continue;
            const double slope = (count * sxy - sx * sy) / den;
            // A slope of -24 dB a second gives 2.5 s.
            if (slope < 0) m.t60[i] = -60 / slope;
        }
    }

    double sum = 0;
    for (std::ptrdiff_t i = at(0.1); i < at(0.6); ++i)
        if (i >= 0 && i < static_cast<std::ptrdiff_t>(mono.size())) sum += mono[std::size_t(i)] * mono[std::size_t(i)];
    // Divides by the full half second even if the signal ends sooner, so a cut-off note reads
    // lower. A full-scale sine reads about -3 dB.
    if (sum > 0) m.level_db = 10 * std::log10(sum / double(steady));

    const std::size_t tenth = samples(0.1);
    m.centroid_attack = centroid(spectrum(mono, rate, at(0), tenth, padded(tenth)));
    m.centroid_1s = centroid(spectrum(mono, rate, at(0.95), tenth, padded(tenth)));
    const std::size_t sixty = samples(0.06);
    m.away_attack = away_share(spectrum(mono, rate, at(-0.01), sixty, padded(sixty)), fit.f0, fit.b, rate);
    m.away_half_second = away_share(spectrum(mono, rate, at(0.5), sixty, padded(sixty)), fit.f0, fit.b, rate);
    return m;
}

}  // namespace korvane_tools
