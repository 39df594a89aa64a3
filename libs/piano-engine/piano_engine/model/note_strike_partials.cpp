/*
 * Adds the clang, the transient and the ping to the partials already in the note, then rescales
 * them all for the strands' motion. The order matters: ping measures the power of what is in the
 * list, clang and transient included, and the rescaling needs the finished list with one strand
 * entry per partial. Each random stage draws from its own stream, so a change to one leaves the
 * phases of the others alone.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "korvane_base/splitmix.hpp"
#include "piano_engine/model/note_work.hpp"
#include "piano_engine/ping/ping.hpp"

namespace piano_engine::model::note {
namespace {

using korvane_base::SplitMix64;

constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr double AUDIBLE = 1e-7;  // amplitudes below this make no record
// note_room.cpp reserves room by the same reach and must follow any change here.
constexpr std::size_t PHANTOM_REACH = 20;

// Each stage's random stream: the note seed with a constant of its own.
constexpr std::uint64_t PHANTOM_STREAM = 0x9E3779B9D1B54A32ULL;
constexpr std::uint64_t TRANSIENT_STREAM = 0x9E3779B9050F6252ULL;
constexpr std::uint64_t PING_STREAM = 0x9E3779B9EE5C7C14ULL;

// Stiffness stretches the high partials: with f0 = 100 and B = 0.0001, partial 10 lies at 1005 Hz
// rather than 1000.
double partial_frequency(double f0, double B, std::size_t n) noexcept {
    const double nn = static_cast<double>(n);
    return nn * f0 * std::sqrt(1.0 + B * nn * nn);
}

// The longitudinal "clang" of loud low notes: sums of pairs of the first string's partials.
void phantoms(const Work& w, NoteSpec& out) {
    // Full at key 0, half at key 30 and gone from key 60; a bell of 1 silences it too.
    const double strength = std::max(1.0 - static_cast<double>(w.k) / 60.0, 0.0) * w.knob("phantom") * (1.0 - std::min(w.bell, 1.0));
    if (!(strength > 0) || !w.limits.detailed) return;
    const double level = strength * std::pow(10.0, (std::pow(static_cast<double>(w.vc) / 127.0, 0.8) - 1.0) * w.global("dynamic_range") / 20.0);
    SplitMix64 rng(w.note_seed ^ PHANTOM_STREAM);
    const std::size_t most = std::min(w.limits.partials, PHANTOM_REACH);
    const auto entry = [&](std::size_t n) { return n < w.first_string.size() ? w.first_string[n] : std::array<double, 3>{0, 0, 0}; };
    // Each sum takes one pair, equal or neighbouring numbers: 7 pairs 3 with 4, not 2 with 5. With
    // 20 partials that makes at most 39 records.
    for (std::size_t sum = 2; sum <= 2 * most; ++sum) {
        const auto [fa, aa, ra] = entry(sum / 2);
        const auto [fb, ab, rb] = entry(sum - sum / 2);
        // A partial beyond the list reads as amplitude 0 and drops out here.
        if (aa == 0 || ab == 0 || fa + fb > w.f_max) continue;
        const double amplitude = level * std::sqrt(aa * ab);
        if (amplitude < AUDIBLE) continue;
        const double f = fa + fb;
        // Decays faster than either parent: rates 2 and 4 give 2 + 3 = 5.
        out.partials.push_back({f, amplitude, std::min(ra, rb) + 0.5 * (ra + rb), w.damper_rate(f), TWO_PI * rng.uniform()});
    }
}

// The burst of high partials a brighter hammer would add to this strike, dying within ~0.1 s.
void transient(const Work& w, NoteSpec& out) {
    const double amount = w.knob("transient");
    if (!(amount > 0)) return;
    // The same hammer with a corner 1.6 times higher and a gentler rolloff, kept at 1.6 or more.
    // Only the excitation it has beyond the real hammer is added.
    const HammerSetup bright{w.hammer.corner_hz * 1.6, std::max(w.hammer.rolloff - 0.4, 1.6), w.hammer.key};
    const double k = static_cast<double>(w.k);
    // Strongest at key 45 and never under 0.2, which both ends of the keyboard reach.
    double weight = std::clamp(1.0 - std::fabs(k - 45.0) / 45.0, 0.2, 1.0);
    // With the treble's high-frequency corner the tenor has none: from key index 33 to 51, rising
    // back by 63.
    if (w.knob("hf_ceiling") > 0)
        weight *= 1.0 - std::min(std::max((k - 24.0) / 9.0, 0.0), 1.0) * (1.0 - std::min(std::max((k - 51.0) / 12.0, 0.0), 1.0));
    // Falls 60 dB in 0.12 s at key 0, shortening to 0.04 s at key 87.
    const double rate = LN_1000 / (0.12 - 0.08 * k / 87.0);
    SplitMix64 rng(w.note_seed ^ TRANSIENT_STREAM);
    for (std::size_t n = 1; n <= w.limits.partials; ++n) {
        const double f = partial_frequency(w.f0, w.B, n);
        if (f > w.f_max) break;
        const unsigned number = static_cast<unsigned>(n);
        const double delta = w.model.excitation(number, f, bright) - w.model.excitation(number, f, w.hammer);
        const double amplitude = weight * amount * std::max(delta, 0.0) * w.L * w.v;
        if (amplitude < AUDIBLE) continue;
        const double u = rng.uniform();  // drawn whether kept or not: phases do not depend on the step
        if (n % w.step == 0) out.partials.push_back({f, amplitude, rate, 0.0, 0.6 * u});
    }
}

// The short pitched ring of the high partials measured on the grands, against the note's power.
void ping(const Work& w, NoteSpec& out) {
    // Returns without adding anything unless the note has at least one measured partial and the
    // ping table is there.
    const double amount = w.knob("ping");
    const ping::Ping* table = ping::Ping::grand();
    const bool measured = std::any_of(w.measured.begin(), w.measured.end(), [](const auto& m) { return m.has_value(); });
    if (!(amount > 0) || !measured || !table) return;

    // The note's mean power from 0.15 s to 1 s.
    double power = 0;
    // Mean of each partial's decaying power: the integral of exp(-2 * decay * t) from 0.15 to 1 s,
    // divided by the 0.85 s span, which gives the 1.7 in the divisor.
    for (const Partial& p : out.partials)
        power += p.amplitude * p.amplitude * (std::exp(-0.3 * p.decay) - std::exp(-2.0 * p.decay)) / (1.7 * std::max(p.decay, 1e-9));

    // The first string's detuning in cents, where 1200 doubles the frequency.
    const double tuning = std::exp2(w.model.unison.at(w.k).at(0) / 1200.0);
    std::vector<std::pair<std::size_t, double>>& candidates = w.s.candidates;
    candidates.clear();
    // Starts at the 5th partial, as the room count in note_room.cpp does.
    for (std::size_t h = 5; h <= w.limits.partials; ++h) {
        const double f = tuning * partial_frequency(w.f0, w.B, h);
        if (f > w.f_max) break;
        candidates.emplace_back(h, f);
    }

    SplitMix64 rng(w.note_seed ^ PING_STREAM);
    table->bands_into(w.m, static_cast<double>(w.vc), w.s.bands);
    for (const ping::Ping::Band& band : w.s.bands) {
        std::size_t count = 0;
        // Counts all the band's candidates, including those the step leaves out below, so each
        // record's level does not depend on the step. The band's power is shared equally: with
        // four candidates each gets half the amplitude a lone one would.
        for (const auto& [h, f] : candidates) count += band.lower_hz <= f && f < band.upper_hz;
        const double amplitude = std::sqrt(band.power * power / static_cast<double>(std::max<std::size_t>(count, 1))) * amount;
        if (amplitude < AUDIBLE) continue;
        const double rate = LN_1000 / band.time_s;
        for (const auto& [h, f] : candidates) {
            if (!(band.lower_hz <= f && f < band.upper_hz)) continue;
            // Drawn before the step test, so a skipped partial still uses up its number and the
            // others keep their phases.
            const double u = rng.uniform();
            if (h % w.step == 0) out.partials.push_back({f, amplitude, rate, w.damper_rate(f), 0.2 * u});
        }
    }
}

// The engine swells and fades strand groups in the first second; the note's loudness over that
// second stays what it would be without the motion.
void strand_motion_loudness(const Work& w, NoteSpec& out) {
    const strands::Strands& st = w.model.strands;
    const double alpha = st.spread;
    std::array<double, strands::STRANDS> depth{}, time{};
    // A nonzero default, because the sums below divide by the time.
    time.fill(0.1);
    if (alpha != 0 && st.depth != 0) {
        const std::size_t key = std::min<std::size_t>(w.k, strands::KEYS - 1);
        // Lower notes move more slowly: an octave below 261.6 Hz the times are 1.23 times longer,
        // within 0.4 to 2.5.
        const double scale = std::clamp(std::pow(261.6 / w.f0, 0.3), 0.4, 2.5);
        for (std::size_t j = 0; j < strands::STRANDS; ++j) {
            double x = std::clamp(st.onset_depth[j] + st.key_variation * st.key_values.at(key)[j], -1.0, 1.0);
            if (x <= 0) x *= 0.9;
            depth[j] = std::clamp(st.depth * x, -0.9, 2.0);
            time[j] = scale * st.onset_time[j];
        }
    }
    double moving = 0, still = 0;
    for (std::size_t i = 0; i < out.partials.size(); ++i) {
        const std::uint8_t j = out.strands[i];
        double d = 0, tau = 0.1, rho = 1;
        if (j != NoteSpec::NO_STRAND) {
            d = depth.at(j);
            tau = time.at(j);
            // A group's lean stretches or shortens the ring by at most four times; it enters the
            // reference power alone.
            if (const auto group = st.group_of.at(j)) rho = std::exp2(std::clamp(1.5 * alpha * st.groups.at(*group).lean, -2.0, 2.0));
        }
        const double a2 = out.partials[i].amplitude * out.partials[i].amplitude;
        const double r2 = 2.0 * out.partials[i].decay;
        const auto stage = [](double rate) { return (1.0 - std::exp(-rate)) / std::max(rate, 1e-9); };
        // The motion multiplies amplitude by 1 + d * exp(-t / tau). Its square has three terms,
        // and stage gives the mean of each over the first second, with 2 / tau for the squared
        // one.
        moving += a2 * (stage(r2) + 2.0 * d * stage(r2 + 1.0 / tau) + d * d * stage(r2 + 2.0 / tau));
        still += a2 * stage(r2 / rho);
    }
    // A note without power is left as it is, which also avoids dividing by zero.
    if (moving > 0) {
        // One common factor for all partials, so their balance stays.
        const double g = std::sqrt(still / moving);
        for (Partial& p : out.partials) p.amplitude *= g;
    }
}

}  // namespace

void strike_partials(Work& w, NoteSpec& out) {
    phantoms(w, out);
    transient(w, out);
    ping(w, out);
    // Gives the records added above no strand, while entries already there keep theirs.
    out.strands.resize(out.partials.size(), NoteSpec::NO_STRAND);
    strand_motion_loudness(w, out);
}

}  // namespace piano_engine::model::note
