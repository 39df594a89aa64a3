#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "korvane_base/fatal.hpp"
#include "korvane_core/pluck/setup.hpp"

namespace korvane_core::pluck {

namespace {

constexpr double kPi = std::numbers::pi;

// Entries of partials that are not multiples of a touched harmonic die within 12 ms (60 dB).
constexpr double kTouchedDeath = 575.5833333333334;

// Level of the non-multiples' slow entries under the multiples, by harmonic number (dB).
double harmonic_balance_db(std::uint64_t h) noexcept {
    switch (h) {
        case 2: return -46.0;
        case 3: return -44.0;
        case 4: return -38.0;
        default: return -30.0;
    }
}

// A place on the string as a share of the sounding length (x = fret ratio × share of the open
// length), kept off the ends and mirrored into the half next to the bridge, which sounds the
// same. Past two octaves up the string stops mirroring and is capped at its middle.
double fold(double x, double ratio) noexcept {
    const double top = ratio <= 4.0 ? 0.99 : 0.5;
    x = std::clamp(x, 0.01, top);
    return x > 0.5 ? 1.0 - x : x;
}

// The n-th mode's shape seen at place x through a window of half-width e: sin(nπx) for a point,
// else its rms over the window, with the point's sign.
double shape(double n, double x, double e) noexcept {
    const double point = std::sin(n * kPi * x);
    if (!(e > 0.0)) return point;
    const double rms =
        std::sqrt(std::max(0.0, 0.5 - std::cos(2.0 * n * kPi * x) * std::sin(2.0 * n * kPi * e) / (4.0 * n * kPi * e)));
    return point < 0.0 ? -rms : rms;
}

}  // namespace

Pluck Setup::pluck_with(std::uint8_t key, std::uint8_t velocity, std::size_t string, double rate,
                        const PluckOptions& options) const {
    Pluck out;
    pluck_into(key, velocity, string, rate, options, out);
    return out;
}

void Setup::pluck_into(std::uint8_t key, std::uint8_t velocity, std::size_t string, double rate,
                       const PluckOptions& options, Pluck& out) const {
    if (string >= strings.count())
        korvane_base::fatal("string index " + std::to_string(string) + " beyond a set of " +
                            std::to_string(strings.count()) + " strings");
    auto& list = out.partials;
    list.clear();
    list.reserve(kMaxEntries);

    // Per note.
    const double e = static_cast<double>(std::clamp<int>(velocity, 1, 127)) / 127.0;
    const int sounding = options.key_override.value_or(key);
    const double f0 = tuning * std::pow(2.0, (sounding - 69) / 12.0);
    const double r =
        std::pow(2.0, static_cast<double>(std::int64_t{sounding} - strings.open_notes[string]) / 12.0);
    const double p = fold(r * options.pluck_point.value_or(pluck_point), r);
    const double z1 = fold(r * pickup_point, r);
    const double z2 = fold(r * (pickup_point + pickup_coils / 2.0), r);
    const double window = (pickup_coils / 2.0 + pickup_aperture) * r;
    const bool point_pickup = pickup_coils == 0.0 && pickup_aperture == 0.0;
    const bool magnetic = pickup_mix > 0.0 && !piezo;

    const double b = string_stiffness * 1e-5 * r * r;
    const double fmax = std::min(0.45 * rate, 16000.0);
    const double contact = options.touch_width * 0.0015 * std::pow(20.0, pluck_soft) *
                           std::pow(2.0, -4.0 * pluck_dynamics * (e - 0.5)) * std::clamp(r, 1.0, 4.0);
    // Harder plucks tilt the spectrum up by 12 × pluck_dynamics dB per octave per unit of
    // strength above velocity 100; the tilt balance below keeps the total energy.
    const double tilt = 12.0 * pluck_dynamics * (e - 100.0 / 127.0) / 6.0206;
    const double level = std::pow(10.0, (options.level_db - (1.0 - e) * dynamic_range) / 20.0);
    double palm_lo = 0.0, palm_hi = 0.0;
    if (options.palm) {
        palm_lo = std::clamp((options.palm->place - options.palm->width / 2.0) * r, 0.0, 1.0);
        palm_hi = std::clamp((options.palm->place + options.palm->width / 2.0) * r, 0.0, 1.0);
    }
    const std::uint64_t h = std::max<std::uint64_t>(options.harmonic, 1);
    const bool wound = string < strings.wound;

    // Where each partial number's entries start, for the harmonic balance.
    std::array<std::size_t, kMaxPartialNumbers + 1> first_entry{};
    std::size_t numbers = 0;
    double sum_a2 = 0.0, sum_b2 = 0.0;       // energy before and after the tilt
    double multiples = 0.0, others = 0.0;     // K and N of the harmonic balance
    bool any_other = false;

    for (std::size_t n = 1; n <= kMaxPartialNumbers; ++n) {
        const double nd = static_cast<double>(n);
        const double fn = nd * f0 * std::sqrt((1.0 + b * nd * nd) / (1.0 + b));
        if (fn >= fmax) break;

        double a = (1.0 + static_cast<double>(std::min<std::size_t>(n - 1, 29)) * options.boost / 29.0) *
                   shape(nd, p, pluck_spread) / nd * std::exp(-(nd * kPi * contact) * (nd * kPi * contact) / 2.0);
        if (magnetic) {
            const double aperture_loss = std::exp(-(nd * kPi * pickup_width * r) * (nd * kPi * pickup_width * r) / 2.0);
            const double comb = point_pickup ? std::sin(nd * kPi * z1) : shape(nd, z2, window);
            a *= pickup_mix * aperture_loss * comb * pickup_gain(fn) + (1.0 - pickup_mix);
        }
        if (pluck_flesh > 0.0) a /= std::sqrt(1.0 + std::pow(fn / pluck_flesh, 6.0));
        const double bn = std::pow(nd, tilt) * a;

        double ring;
        if (wound) {
            ring = string_sustain / (1.0 + fn / string_hf);
            if (string_wound_bend > 0.0) ring /= 1.0 + (fn / string_wound_bend) * (fn / string_wound_bend);
        } else {
            const double sustain = string_plain_sustain > 0.0 ? string_plain_sustain : string_sustain;
            const double hf = string_plain_hf > 0.0 ? string_plain_hf : string_hf;
            ring = sustain * (1.0 + string_plain_knee / std::max(fn, 1.0)) / (1.0 + fn / hf);
            if (string_plain_bend > 0.0) ring /= 1.0 + (fn / string_plain_bend) * (fn / string_plain_bend);
        }
        double decay = 6.907 / std::max(ring, 0.001);
        if (h >= 2) decay *= 0.5;
        decay += options.extra_decay;
        if (options.palm) {
            const double covered = palm_hi - palm_lo;
            const double mean_sin2 =
                covered < 1e-9
                    ? std::sin(nd * kPi * palm_lo) * std::sin(nd * kPi * palm_lo)
                    : 0.5 - (std::sin(2.0 * nd * kPi * palm_hi) - std::sin(2.0 * nd * kPi * palm_lo)) /
                                (4.0 * nd * kPi * covered);
            decay += options.palm->corner * mean_sin2;
        }
        if (body_coupling > 0.0) {
            double absorbed = 0.0;
            for (const auto& m : body_modes) {
                const double detune = m.q * (fn / m.freq - m.freq / fn);
                absorbed += m.gain / (1.0 + detune * detune);
            }
            decay += body_coupling * absorbed;
        }

        first_entry[numbers++] = list.size();
        const double amp = level * bn;
        if (h >= 2 && n % h != 0) {
            // Touched away: a fast entry, and a faint slow one the harmonic balance sets.
            list.push_back({fn, amp, decay + kTouchedDeath});
            list.push_back({fn, 0.01 * level * bn, decay});
            others += list.back().amp * list.back().amp;
            any_other = true;
        } else {
            const double fast = low_fast > 0.0 ? low_fast * (1.0 - std::clamp(std::log2(fn / 250.0), 0.0, 1.0)) : 0.0;
            if (fast > 0.0) {
                list.push_back({fn, fast * level * bn, decay + low_fast_rate});
                list.push_back({fn, (1.0 - fast) * level * bn, decay});
                multiples += list[list.size() - 2].amp * list[list.size() - 2].amp;
            } else {
                list.push_back({fn, amp, decay});
                multiples += amp * amp;
            }
            if (pick_attack > 0.0) {
                double z = std::log2(fn / pick_attack_hz);
                if (z > 0.0) z /= 0.5;  // narrower above the centre
                const double bell = std::exp(-z * z / 2.0);
                if (bell > 0.05) list.push_back({fn, pick_attack * bell * level * bn, decay + pick_attack_rate});
            }
        }
        sum_a2 += a * a;
        sum_b2 += bn * bn;
    }

    if (h >= 2 && any_other && multiples > 0.0 && others > 0.0) {
        const double factor = std::pow(10.0, harmonic_balance_db(h) / 20.0) * std::sqrt(multiples / others);
        for (std::size_t i = 0; i < numbers; ++i)
            if ((i + 1) % h != 0) list[first_entry[i] + 1].amp *= factor;
    }
    if (tilt != 0.0 && sum_b2 > 0.0) scale_amps(list, std::sqrt(sum_a2 / sum_b2));

    out.twin_share = options.twin ? options.twin->share : string_double;
    out.twin_ratio = std::pow(2.0, string_polar / 1200.0);
    if (options.twin) {
        out.twin_decay = options.twin->decay;
    } else {
        const double m = std::clamp(string_life, 0.0, 1.0);
        out.twin_decay = m <= 0.5 ? 3.0 - 3.4 * m : 1.3 - 0.2 * (m - 0.5);
    }
    out.glide = std::pow(2.0, e * e * pitch_glide / 1200.0) - 1.0;
    out.release = string_release;
    out.life = string_life;
    out.seed = string;
}

std::size_t Setup::most_entries() const noexcept {
    // As pluck_into lists them: a touched-away partial has two entries; any other has its main
    // entry, split in two where it has a fast share, and a pick entry where the attack lifts it.
    const std::size_t kept = (low_fast > 0.0 ? 2 : 1) + (pick_attack > 0.0 ? 1 : 0);
    return std::max<std::size_t>(kept, 2) * kMaxPartialNumbers;
}

}  // namespace korvane_core::pluck
