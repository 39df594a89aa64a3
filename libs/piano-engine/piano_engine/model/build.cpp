/*
 * Builds a piano's note model by drawing its irregularities from seeded random sequences and
 * deriving a soundboard curve and key levels from them. build_model stores the knobs first because
 * later steps read them from the model. Detuning then needs the age records, and the curve needs
 * the soundboard modes. Level factors come near the end, since the model itself is asked for each
 * key's energy. Each generator restarts from its seed, so adding or moving a draw changes the
 * values drawn after it.
 */
#include "piano_engine/model/build.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "korvane_base/numeric.hpp"
#include "korvane_base/splitmix.hpp"
#include "piano_engine/params/table.hpp"

namespace piano_engine::model {
namespace {

using korvane_base::SplitMix64;

constexpr std::size_t CURVE_POINTS = 1200;
constexpr std::size_t CURVE_WINDOW = 40;  // points on each side of the local average
constexpr double LOG2_25 = 4.643856189774724;
constexpr double LOG2_SPAN = 9.643856189774723;  // log2 20000 - log2 25
// The natural log of 1000, the amplitude ratio of a 60 dB decay, which turns a T60 into a quality
// factor.
constexpr double LN_1000 = 6.9078;
constexpr double SOUNDBOARD_TOP_HZ = 6000.0;

double knob(std::span<const double> knobs, std::string_view name) noexcept { return params::knobs().get(knobs, name); }

// Four uniform draws sum to a mean of 2 and a variance of 1/3, so the scaling gives a roughly
// normal value of mean 0 and variance 1, held within about 3.464 either way.
double noise(std::span<const double> u, std::size_t first) noexcept {
    return (((u[first] + u[first + 1]) + u[first + 2]) + u[first + 3]) * 1.732 - 3.464;
}

// The unison spread grows toward the treble: 1 up to key index 24, 2.2 at 48, 4 at the top.
double register_spread(std::size_t key) noexcept {
    const double k = static_cast<double>(key);
    if (key <= 24) return 1.0;
    if (key <= 48) return 1.0 + (2.2 - 1.0) * (k - 24.0) / 24.0;
    return 2.2 + (4.0 - 2.2) * (k - 48.0) / 39.0;
}

}  // namespace

std::vector<AgeRecord> age_records(std::span<const double> knobs) {
    const double age = knob(knobs, "age");
    // This is the `seed` knob, not the engine seed that detuning and the soundboard use, so a new
    // engine seed alone leaves the ageing unchanged.
    SplitMix64 rng(korvane_base::saturating_cast<std::uint64_t>(knob(knobs, "seed")) ^ 0x9E37DF5972550242ULL);
    std::vector<AgeRecord> out(KEYS);
    std::array<double, 23> u{};  // u[1] .. u[22], as the draws are numbered
    for (std::size_t k = 0; k < KEYS; ++k) {
        // All 22 draws are taken whatever the key's string count or drift, so each key starts at a
        // fixed place in the sequence.
        for (std::size_t i = 1; i <= 22; ++i) u[i] = rng.uniform();
        AgeRecord& r = out[k];
        r.key_shift = 5.0 * noise(u, 2);
        // With three strings a draw of 0.7 gives 2.1, hence string 2; the min keeps the index
        // valid if the product reaches the string count.
        r.odd_string = std::min(strings_of(k) - 1, static_cast<std::size_t>(u[10] * static_cast<double>(strings_of(k))));
        r.odd_shift = 9.0 * noise(u, 6);
        // Age moves only this threshold, 0.08 at age 0 and 0.40 at age 1, so a key that drifts at
        // one age also drifts at a greater one.
        r.drifts = u[1] < 0.08 + 0.32 * age;
        r.wobble = {noise(u, 11), noise(u, 15), noise(u, 19)};
    }
    return out;
}

std::vector<std::vector<double>> unison_detuning(std::span<const double> knobs, std::uint64_t seed,
                                                 std::span<const AgeRecord> age_of) {
    const double unison = knob(knobs, "unison");
    const double reg = knob(knobs, "unison_register");
    const double even = knob(knobs, "even_keys");
    const double age = knob(knobs, "age");
    SplitMix64 rng(seed ^ 0x9E3779B97F4A7C15ULL);
    std::vector<std::vector<double>> out(KEYS);
    for (std::size_t k = 0; k < KEYS; ++k) {
        const std::size_t c = strings_of(k);
        // At `unison_register` 0 every key gets the plain `unison` width; at 1 the full register
        // spread applies.
        const double width = (1.0 + reg * (register_spread(k) - 1.0)) * unison;
        const AgeRecord& a = age_of[k];
        for (std::size_t j = 0; j < c; ++j) {
            // Strings sit evenly about the centre: a width of 2 puts three at -1, 0 and 1. A
            // single string is handled apart, as c - 1 would be a zero divisor.
            const double place = c == 1 ? 0.0 : width * (static_cast<double>(j) / static_cast<double>(c - 1) - 0.5);
            // Even at `even_keys` 1, 15% of the random part remains. The draw is made whatever the
            // knobs, so they never shift the sequence.
            double d = place + (1.0 - 0.85 * even) * width * 0.25 * rng.gaussian();
            if (age > 0) {
                d += 0.8 * age * a.wobble[j];
                if (a.drifts) {
                    d += age * a.key_shift;
                    if (j == a.odd_string) d += age * a.odd_shift;
                }
            }
            out[k].push_back(d);
        }
    }
    return out;
}

std::vector<SoundboardMode> soundboard_modes(double size, std::uint64_t seed) {
    // Size 0 starts the modes at 90 Hz and size 1 at 50 Hz; larger sizes stay at 50.
    const double f0 = (1.0 - std::min(size, 1.0)) * 40.0 + 50.0;
    SplitMix64 rng(seed ^ 0x9E3779B97A417638ULL);
    std::vector<SoundboardMode> out;
    const double span = std::log(SOUNDBOARD_TOP_HZ / f0);
    for (double f = f0; f < SOUNDBOARD_TOP_HZ;) {
        // Separate statements fix the order of the draws, which a single expression would leave to
        // the compiler.
        const double u1 = rng.uniform();
        const double u2 = rng.uniform();
        const double u3 = rng.uniform();
        const double x = std::clamp(std::log(f / f0) / span, 0.0, 1.0);
        const double ring = 0.55 * std::pow(0.1, x) * (0.7 + 0.6 * u1);
        const double amplitude = std::pow(f / 150.0, -0.15) * (0.4 + u2);
        out.push_back({f, ring, amplitude});
        // The step is always positive, so the loop ends; near 1000 Hz it is 22 Hz times 0.5 to
        // 1.5, or 11 to 33 Hz.
        f += (18.0 + 0.004 * f) * (0.5 + u3);
    }
    return out;
}

std::vector<CurvePoint> soundboard_curve(std::span<const SoundboardMode> modes) {
    std::vector<CurvePoint> out(CURVE_POINTS);
    std::vector<double> log_mag(CURVE_POINTS);
    for (std::size_t i = 0; i < CURVE_POINTS; ++i) {
        const double x = LOG2_25 + LOG2_SPAN * static_cast<double>(i) / static_cast<double>(CURVE_POINTS - 1);
        const double f = std::exp2(x);
        std::complex<double> sum{0, 0};
        for (const SoundboardMode& m : modes) {
            const double u = f / m.frequency;
            const double p = 1.0 - u * u;
            // This is u / Q with Q = pi f T60 / ln 1000, so a longer ring makes a narrower, higher
            // peak.
            const double q = u / (std::numbers::pi * m.frequency * m.ring / LN_1000);
            // Modes add as complex numbers, so neighbours can cancel as well as reinforce and
            // leave dips between peaks.
            sum += m.amplitude * u * std::complex<double>(q, p) / (p * p + q * q);
        }
        out[i].x = x;
        // The floor keeps the logarithm finite where the sum vanishes, as with no modes.
        log_mag[i] = std::log(std::max(std::abs(sum), 1e-12));
    }
    // Each point relative to the average of its neighbourhood, so the curve holds the board's
    // peaks and dips, not its overall tilt.
    for (std::size_t i = 0; i < CURVE_POINTS; ++i) {
        // The window is cut short at both ends, 41 points at the first and 81 inside; the test
        // also stops the unsigned subtraction from wrapping.
        const std::size_t lo = i >= CURVE_WINDOW ? i - CURVE_WINDOW : 0;
        const std::size_t hi = std::min(CURVE_POINTS - 1, i + CURVE_WINDOW);
        double sum = 0;
        for (std::size_t j = lo; j <= hi; ++j) sum += log_mag[j];
        // Averaging logarithms makes this a ratio to the geometric mean, so a gain of 1 means no
        // local peak or dip.
        out[i].gain = std::exp(log_mag[i] - sum / static_cast<double>(hi - lo + 1));
    }
    return out;
}

std::unique_ptr<Model> build_model(const params::Params& knobs, double rate, std::uint64_t seed,
                                   std::optional<pluck::PluckSetup> pluck, strands::Strands strands, voice::Voice voice) {
    auto m = std::make_unique<Model>();
    m->knobs = knobs.values;
    m->make_partial_combs();
    m->strands = std::move(strands);
    m->voice = std::move(voice);
    m->rate = rate;
    m->seed = seed;
    m->age = age_records(m->knobs);
    m->unison = unison_detuning(m->knobs, seed, m->age);
    m->soundboard = soundboard_modes(knob(m->knobs, "size"), seed);
    m->soundboard_curve = soundboard_curve(m->soundboard);
    if (!knobs.curves.empty()) {
        m->key_knobs.reserve(KEYS);
        for (std::size_t k = 0; k < KEYS; ++k) m->key_knobs.push_back(knobs.at_key(k));
    }
    // Factors stay at 1 while the loop below measures, and the new ones go in together afterwards,
    // so no key is measured against a half-filled list.
    m->level_factors.assign(KEYS, 1.0);
    // Every key's rule energy normalised to 1, less a cut falling linearly in dB from key index
    // 58 to 13 dB at the top key.
    std::vector<double> factors(KEYS);
    for (std::size_t k = 0; k < KEYS; ++k) {
        const HammerSetup h = m->hammer(k, 0.75, false);
        const double e = m->rule_energy(k, h);
        const double cut = 13.0 * std::max(0.0, (static_cast<double>(k) - 58.0) / 29.0);
        // Energy goes as amplitude squared, hence the root. The top key, index 87, gets the full
        // 13 dB cut, a factor of about 0.224.
        factors[k] = std::pow(10.0, -cut / 20.0) / std::sqrt(e);
    }
    m->level_factors = std::move(factors);
    m->pluck = std::move(pluck);
    return m;
}

}  // namespace piano_engine::model
