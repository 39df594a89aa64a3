#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>

#include "korvane_base/fatal.hpp"
#include "korvane_base/fft.hpp"
#include "korvane_base/number_text.hpp"
#include "korvane_base/numeric.hpp"
#include "orvik/cab/cabinet.hpp"
#include "orvik/cab/correction.hpp"
#include "orvik/cab/response_cache.hpp"
#include "orvik/cab/tuning.hpp"

namespace orvik::cab {

using Complex = std::complex<double>;

const std::array<double, 24> kBandHz = {63,   80,   100,  125,  160,  200,  250,  315,  400,   500,   630,   800,
                                        1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500};
const std::array<double, 24> kTargetDb = {-10.8, -6.1, 1.7,  5.1,  5.3, 4.2, 3.5,  2.5,  0.9,   -0.1,  -1.4,  -0.1,
                                          -0.7,  1.1,  -0.7, 1.9,  2.0, -0.6, 0.0, -1.4, -8.8, -21.9, -26.7, -30.9};

namespace {

using Fft = korvane_base::fft::RealFft<double>;

// The samples whose transform has these bins (bins 0..n/2 of a real signal), scaled by 1/n.
std::vector<double> real_inverse(std::vector<Complex> bins, std::size_t n) {
    // A real signal's end bins are real; only their real parts reach the real samples anyway.
    bins.front().imag(0.0);
    bins.back().imag(0.0);
    std::vector<double> out(n);
    if (!Fft::plan(n)->inverse(bins.data(), out.data())) korvane_base::fatal("cabinet: inverse transform refused");
    const double scale = 1.0 / static_cast<double>(n);
    for (double& v : out) v *= scale;
    return out;
}

// Mean power of bins a..b of the running sums (c[k] is the sum of bins below k).
double mean_power(const std::vector<double>& c, std::size_t a, std::size_t b) {
    return (c[b + 1] - c[a]) / static_cast<double>(b + 1 - a);
}

std::vector<Complex> compute_correction(double rate, std::size_t n) {
    const std::size_t half = n / 2;
    const double df = rate / static_cast<double>(n);
    const std::array<double, 24> bands = band_corrections(rate, n);

    // Log magnitude per bin, interpolated between band centres in ln f.
    std::vector<Complex> log_mag(half + 1);
    for (std::size_t k = 0; k <= half; ++k) {
        const double f = static_cast<double>(k) * df;
        double c;
        if (f <= kBandHz.front()) {
            c = bands.front();
        } else if (f > kBandHz.back()) {
            c = bands.back();
        } else {
            std::size_t u = 1;
            while (f > kBandHz[u]) ++u;
            c = bands[u - 1] + (bands[u] - bands[u - 1]) * std::log(f / kBandHz[u - 1]) / std::log(kBandHz[u] / kBandHz[u - 1]);
        }
        log_mag[k] = c * std::numbers::ln10 / 20.0;
    }

    // Minimum phase by the real cepstrum: fold the cepstrum onto positive times, transform back.
    std::vector<double> cep = real_inverse(std::move(log_mag), n);
    for (std::size_t i = 1; i < half; ++i) cep[i] *= 2.0;
    std::fill(cep.begin() + static_cast<std::ptrdiff_t>(half) + 1, cep.end(), 0.0);
    std::vector<Complex> spec(half + 1);
    Fft::plan(n)->forward(cep.data(), spec.data());
    std::vector<Complex> factors(half + 1);
    for (std::size_t k = 0; k <= half; ++k) {
        const double m = std::exp(spec[k].real());
        factors[k] = {m * std::cos(spec[k].imag()), m * std::sin(spec[k].imag())};
    }
    return factors;
}

using CorrectionKey = std::pair<std::uint64_t, std::size_t>;
SharedCache<CorrectionKey, std::vector<Complex>>& correction_cache() {
    static SharedCache<CorrectionKey, std::vector<Complex>> cache(SIZE_MAX);
    return cache;
}

SharedCache<std::string, std::vector<double>>& response_cache() {
    static SharedCache<std::string, std::vector<double>> cache(257);
    return cache;
}

// Everything the response depends on for the cabinets the knobs can describe. The tuning values
// of ORVIK_CAB are not in it: they are a voicing tool, and a process that changes them between
// builds gets what the cache holds.
std::string response_key(const Cabinet& c, double rate, std::size_t n) {
    using korvane_base::number_text;
    std::string key;
    for (const double v : {double(c.speakers), c.cone_radius, double(c.back), c.size, c.cone, double(c.mic),
                           c.mic_distance, c.mic_place, c.breakup_hz, c.spacing, c.voltage_drive ? 1.0 : 0.0, rate,
                           static_cast<double>(n)}) {
        key += number_text(v);
        key += ';';
    }
    return key;
}

}  // namespace

std::array<double, 24> band_corrections(double rate, std::size_t n) {
    const std::size_t half = n / 2;
    const double df = rate / static_cast<double>(n);
    const std::vector<Complex> ref = reference_cabinet().spectrum(rate, n, false);
    std::vector<double> c(half + 2, 0.0);
    for (std::size_t k = 0; k <= half; ++k) c[k + 1] = c[k] + std::norm(ref[k]);

    // Bin indices of a frequency, held inside the spectrum so that a low rate cannot read past it.
    const auto bin_up = [&](double f) { return std::min(korvane_base::saturating_cast<std::size_t>(std::ceil(f / df)), half); };
    const auto bin_down = [&](double f) { return std::min(korvane_base::saturating_cast<std::size_t>(std::floor(f / df)), half); };

    const std::size_t ra = bin_up(400.0);
    const std::size_t rb = std::max(bin_down(1200.0), ra);
    const double ref_level = std::sqrt(mean_power(c, ra, rb));

    std::array<double, 24> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t unclamped = korvane_base::saturating_cast<std::size_t>(std::ceil(kBandHz[i] * 0.8908987181403393 / df));
        const std::size_t a = std::min(unclamped, half);
        std::size_t b = korvane_base::saturating_cast<std::size_t>(std::floor(kBandHz[i] * 1.122462048309373 / df));
        if (b < a) b = unclamped;  // a band narrower than a bin takes the bin at its lower edge
        b = std::min(b, half);
        const double level = 20.0 * std::log10(std::sqrt(mean_power(c, a, b)) / ref_level);
        out[i] = std::clamp(kTargetDb[i] - level, -18.0, 18.0);
    }
    return out;
}

std::shared_ptr<const std::vector<Complex>> correction(double rate, std::size_t n) {
    const CorrectionKey key{std::bit_cast<std::uint64_t>(rate), n};
    if (auto hit = correction_cache().find(key)) return hit;
    auto made = std::make_shared<const std::vector<Complex>>(compute_correction(rate, n));
    correction_cache().store(key, made);
    return made;
}

std::size_t response_transform_length(std::size_t n) {
    if (n > (std::size_t{1} << 26)) korvane_base::fatal("cabinet response longer than 2^26 samples");
    return std::max<std::size_t>(4096, std::bit_ceil(2 * n));
}

std::vector<double> Cabinet::impulse_response(double rate, std::size_t n) const {
    const std::string key = response_key(*this, rate, n);
    if (auto hit = response_cache().find(key)) return *hit;
    std::vector<double> h = synthesise(rate, n);
    response_cache().store(key, std::make_shared<const std::vector<double>>(h));
    return h;
}

std::vector<double> Cabinet::synthesise(double rate, std::size_t n) const {
    const std::size_t size = response_transform_length(n);
    const double df = rate / static_cast<double>(size);
    std::vector<Complex> spec = spectrum(rate, size, true);
    if (!(over_value("nocal", 0.0) > 0.5)) {
        const auto factors = correction(rate, size);
        for (std::size_t k = 0; k < spec.size(); ++k) spec[k] *= (*factors)[k];
    }

    // Unit mean gain over 500 Hz to 2 kHz.
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t k = 0; k < spec.size(); ++k) {
        const double f = static_cast<double>(k) * df;
        if (f >= 500.0 && f <= 2000.0) {
            sum += std::abs(spec[k]);
            ++count;
        }
    }
    const double gain = sum == 0.0 ? 1.0 : static_cast<double>(count) / sum;

    std::vector<double> h = real_inverse(std::move(spec), size);
    h.resize(n);
    if (n > 3) {
        const std::size_t q = n / 4;
        for (std::size_t j = 0; j < q; ++j)
            h[n - q + j] *= (1.0 + std::cos(std::numbers::pi * (static_cast<double>(j) + 0.5) / static_cast<double>(q))) / 2.0;
    }
    for (double& v : h) v *= gain;
    return h;
}

}  // namespace orvik::cab
