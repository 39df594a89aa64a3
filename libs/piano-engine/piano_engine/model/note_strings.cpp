/*
 * Turns a note's excitation into decaying partials for each of its strings, appended to
 * out.partials with a parallel list of strand numbers in out.strands. For each string and partial
 * it settles the frequency, then prompt and late decay rates by rule or blended with a
 * measurement, then the phase. The first string must run first, since it stores the phase pairs
 * the others may share. Random draws come from seeded streams in loop order, so adding, dropping
 * or moving a draw changes the sound of existing notes. A closing pass rescales the new partials'
 * amplitudes.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "korvane_base/splitmix.hpp"
#include "piano_engine/model/note_work.hpp"

namespace piano_engine::model::note {
namespace {

using korvane_base::SplitMix64;

constexpr double PI = std::numbers::pi;
constexpr int NEWTON_STEPS = 6;

// Start angles of the second and third strings that make three strings' sum vanish, by the
// other strings' share g: (g, theta1, theta2) in degrees, the Newton iteration's start.
constexpr std::array<std::array<double, 3>, 7> START_ANGLES{{{0.05, -160.0, 9.0},
                                                             {0.1, -151.4, 13.1},
                                                             {0.25, -137.3, 16.5},
                                                             {0.36, -131.1, 16.2},
                                                             {0.5, -125.9, 14.2},
                                                             {0.7, -121.8, 9.3},
                                                             {1.0, -120.0, 0.0}}};
// How fast a unison's strings beat against each other by key, Hz.
constexpr std::array<Point, 6> BEAT_PACE{{{0, 0.35}, {15, 0.35}, {27, 0.5}, {39, 0.8}, {51, 1.2}, {87, 1.2}}};

double clamp01(double x) noexcept { return std::clamp(x, 0.0, 1.0); }

// The soundboard curve at a log2 frequency, linear between its points and held at its ends.
double curve_at(std::span<const CurvePoint> curve, double x) noexcept {
    // Besides holding the low end, this keeps size() - 2 below from wrapping for a one-point
    // curve. The curve must have at least one point.
    if (curve.size() == 1 || x <= curve.front().x) return curve.front().gain;
    if (x >= curve.back().x) return curve.back().gain;
    // The segment is found by division, which relies on evenly spaced points; the cap on i keeps i
    // + 1 inside the curve when x lies just below the last point.
    const double step = (curve.back().x - curve.front().x) / static_cast<double>(curve.size() - 1);
    const auto i = std::min(static_cast<std::size_t>((x - curve.front().x) / step), curve.size() - 2);
    const double t = (x - curve[i].x) / (curve[i + 1].x - curve[i].x);
    return curve[i].gain + t * (curve[i + 1].gain - curve[i].gain);
}

// Blends in the log domain: t 0 gives the rule, t 1 the measurement, and 2 with 8 at t 0.5 gives
// 4. The floor keeps the logarithm finite for a zero rate.
double merge(double rule, double measured, double t) noexcept {
    return std::exp((1.0 - t) * std::log(std::max(rule, 1e-9)) + t * std::log(std::max(measured, 1e-9)));
}

// For phases spread evenly over this width in radians, the squared length of their mean vector: 1
// with no spread, about 0 over a full circle.
double coherence_target(double spread) noexcept {
    const double h = spread / 2.0;
    return spread > 1e-9 ? (std::sin(h) / h) * (std::sin(h) / h) : 1.0;
}

// The pluck's comb sign of partial n: pi where the pluck (and a mixed-in pickup) drive it
// against the fundamental.
double pluck_sign(const pluck::PluckSetup& setup, std::size_t n, std::uint8_t fret) noexcept {
    // A fret shortens the sounding string, so a fixed point lies at a larger fraction of it: 0.3
    // at fret 12 becomes 0.6, which folds to 0.4 from the nearer end.
    const double shorten = std::exp2(static_cast<double>(fret) / 12.0);
    const auto folded = [&](double point) {
        const double q = std::clamp(point * shorten, 0.005, 0.995);
        return q > 0.5 ? 1.0 - q : q;
    };
    const double nn = static_cast<double>(n);
    double sign = std::sin(nn * PI * folded(setup.pluck_point()));
    if (setup.pickup() && setup.pickup()->mix > 0.5) sign *= std::sin(nn * PI * folded(setup.pickup()->point));
    return sign < 0 ? PI : 0.0;
}

}  // namespace

std::array<double, 2> unison_angles(double g) noexcept {
    // Finds the bracketing rows; g 0.3 lands between 0.25 and 0.36. Values above 0.7 use the last
    // pair of rows.
    std::size_t i = 1;
    while (i + 1 < START_ANGLES.size() && g > START_ANGLES[i][0]) ++i;
    const auto& lo = START_ANGLES[i - 1];
    const auto& hi = START_ANGLES[i];
    const double t = (g - lo[0]) / (hi[0] - lo[0]);
    double a = (lo[1] + t * (hi[1] - lo[1])) * PI / 180.0;
    double b = (lo[2] + t * (hi[2] - lo[2])) * PI / 180.0;
    for (int step = 0; step < NEWTON_STEPS; ++step) {
        // With amplitudes 1, g and g, the energy of the sum is 1 + 2g² + 2g·f1, so f1 = 0 makes
        // the strings add in energy. f2 is the second condition that picks one pair of angles. At
        // g 1, a = -120 and b = 0 degrees give -0.5 + 1 - 0.5 = 0.
        const double f1 = std::cos(a) + std::cos(b) + g * std::cos(b - a);
        const double f2 = std::sin(a) + 2.0 * std::sin(b) + g * std::sin(b - a);
        const double j11 = -std::sin(a) + g * std::sin(b - a), j12 = -std::sin(b) - g * std::sin(b - a);
        const double j21 = std::cos(a) - g * std::cos(b - a), j22 = 2.0 * std::cos(b) + g * std::cos(b - a);
        const double det = j11 * j22 - j12 * j21;
        // A nearly singular Jacobian would throw the angles far off, so the last estimate is kept.
        if (std::fabs(det) < 1e-9) break;
        a -= (j22 * f1 - j12 * f2) / det;
        b -= (-j21 * f1 + j11 * f2) / det;
    }
    return {a, b};
}

void string_partials(Work& w, NoteSpec& out) {
    const Model& model = w.model;
    const strands::Strands& st = model.strands;
    const std::size_t count = w.excitation.size();
    const double k = static_cast<double>(w.k);
    const bool plucked = model.pluck && w.pluck;

    const double strike_level = std::pow(10.0, w.knob("strike_level") / 20.0);
    double g = 1.0;
    std::array<double, 3> theta{0, 0, 0};
    if (w.n_s == 2) {
        // A quarter turn removes the cross term of two equal strings, so their energies add. A
        // single string keeps angle 0, and theta has room for three strings at most.
        theta[1] = PI / 2.0;
    } else if (w.n_s == 3) {
        g = std::clamp(w.mp ? w.beta : 1.0, 0.05, 1.0);
        const auto [a, b] = unison_angles(g);
        theta[1] = a;
        theta[2] = b;
    }
    // With unison_strike at 1 this share is 0 and the start angles drop out of the phases.
    const double strike_share = 1.0 - clamp01(w.knob("unison_strike"));
    // The least beat rate wanted between strings, in Hz. A unison knob of 1.5 with beat_model at 1
    // gives the table's own value, 0.8 at key 39; either knob at 0 turns the beat rule off.
    const double pace = along_keys(BEAT_PACE, k, false) * clamp01(w.knob("beat_model")) * w.knob("unison") / 1.5;
    const double scatter = 2.0 * PI * w.ps;
    const double target0 = coherence_target(scatter);
    const double even_keys = w.knob("even_keys");
    const double treble_motion = w.knob("treble_motion");
    const double ceiling = w.knob("hf_ceiling");
    const double prompt_knob = w.knob("prompt_ratio");
    const double prompt_model = w.knob("prompt_model");
    const double aftersound = w.knob("aftersound");
    const double polarization = w.knob("polarization");
    const bool sign_on = plucked && w.knob("pluck_phase") >= 0.5;
    const bool reference = w.Y != 0 || w.bell > 0;
    const bool detailed = w.limits.detailed;
    const double alpha = st.spread;
    const std::vector<double>& detunes = model.unison.at(w.k);

    SplitMix64 note_rng(w.note_seed);
    SplitMix64 phase_rng(w.phase_seed);
    SplitMix64 strand_rng(w.strand_seed);
    std::vector<std::array<double, 2>>& shared_pair = w.s.shared_pair;
    // The scratch lists can still hold an earlier note's entries, so they are reset here before
    // the first string fills them.
    shared_pair.assign(count, {0.0, 0.0});
    std::vector<char>& has_pair = w.s.has_pair;
    has_pair.assign(count, 0);
    std::optional<double> high_share;  // the unison share from 600 Hz up, once per note
    w.first_string.assign(count + 1, {0.0, 0.0, 0.0});

    const auto rule_late = [&](double f, double corner, double rho) {
        // With a corner the loss levels off towards b·corner²; at f equal to the corner it is half
        // of the plain square law.
        const double loss = corner > 0 ? w.b * f * f / (1.0 + (f / corner) * (f / corner)) : w.b * f * f;
        return rho * (w.a + loss);
    };

    double energy = 0, energy_ref = 0;
    // out may already hold partials; the energy scaling at the end starts from this index and
    // leaves those alone.
    const std::size_t first_record = out.partials.size();
    for (std::size_t s = 0; s < w.n_s; ++s) {
        const double c0 = detunes.at(0);
        // A plucked note gives its strings the first detune, while a struck one needs an entry for
        // each string, or at() throws.
        const double cs = plucked ? c0 : detunes.at(s);
        const double factor = std::exp2(cs / 1200.0);
        const bool beats = s >= 1 && pace > 0;
        const bool shared = s >= 1 && even_keys >= 0.5;
        // Without mp the squared shares sum to 1, so the string count does not change the energy:
        // three strings get 0.577 each.
        const double share = w.mp ? (s == 0 ? w.g_u : w.beta * w.g_u) : 1.0 / std::sqrt(static_cast<double>(w.n_s));
        // Seeded by string, key and model but not by the strike, so a key's beats keep their draws
        // from one strike to the next.
        SplitMix64 string_rng((static_cast<std::uint64_t>(s) << 20) ^ ((static_cast<std::uint64_t>(w.k) + 1) << 32) ^ model.seed ^
                              0x9E3779B9C1ED22F8ULL);
        for (std::size_t i = 0; i < count; ++i) {
            // Both draws come before the level test, so a partial skipped as too quiet does not
            // shift the draws of those after it.
            const double draw1 = string_rng.uniform();
            const double draw2 = string_rng.uniform();
            const Excitation& ex = w.excitation[i];
            double x = share * w.L * ex.amplitude;
            if (x < 1e-7) continue;

            // The strand this partial follows moves its pitch and decay.
            const bool has_record = i < strands::STRANDS && st.group_of[i].has_value();
            double cents = 0, hz = 0, rho = 1;
            if (has_record && alpha != 0) {
                const strands::Group& grp = st.groups[*st.group_of[i]];
                cents = alpha * grp.shift;
                hz = alpha * grp.pace;
                // The clamp holds the decay factor between a quarter and four times the rule's
                // rate.
                rho = std::exp2(std::clamp(1.5 * alpha * grp.lean, -2.0, 2.0));
            }
            const double rho_c = has_record ? rho : 1.0;
            double f = ex.frequency * factor * std::exp2(cents / 1200.0);
            if (beats) {
                const double first = ex.frequency * std::exp2((cents + c0) / 1200.0);
                const double nb = 0.5 + draw1;
                // Pushes a string that lies too close to the first out to the wanted distance, on
                // the side of its detune or of draw2 when both are equal. With pace 0.8 and draw1
                // 0.5, a string 0.3 Hz above moves to 0.8 Hz above.
                if (std::fabs(f - first) < nb * pace) {
                    const double dir = cs != c0 ? (cs > c0 ? 1.0 : -1.0) : (draw2 >= 0.5 ? 1.0 : -1.0);
                    f = first + dir * nb * pace;
                }
            }

            const voicing::Measured* meas = i < w.measured.size() && w.measured[i] ? &*w.measured[i] : nullptr;
            double K = w.R;
            if (!meas && treble_motion > 0) {
                const double y = std::clamp(curve_at(model.soundboard_curve, std::log2(std::max(f, 25.0))), 0.15, 5.0);
                x *= std::pow(y, 0.7 * treble_motion);
                // K is the prompt rate over the late rate. A curve gain of 1 leaves it at R; a
                // stronger soundboard response makes the partial louder and its prompt stage
                // faster.
                K = 1.0 + std::pow(y, 1.6 * treble_motion) * (w.R - 1.0);
            }
            const double late_rule = rule_late(f, ceiling, rho);
            const double late_corner = rule_late(f, w.f_c, rho_c);
            // r_w chooses how K acts: at 0 it multiplies the whole late rate, at 1 it raises just
            // the constant part a. With a 1, loss 3, K 4 and rho 1 that is 16 against 7.
            const double prompt_rule = (1.0 - w.r_w) * K * late_rule + w.r_w * (late_rule + rho_c * (K - 1.0) * w.a);

            double late = late_corner, prompt = prompt_rule, ratio = w.L_after;
            double late_ref = late, prompt_ref = prompt, ratio_ref = ratio;
            if (meas) {
                const double sigma = meas->sigma_after, p = meas->prompt_ratio, e = meas->after_db;
                const double X = std::max(f / w.f0, 1.0);
                const double K1 = std::pow(X, 0.5 * std::log2(w.h_hf));
                // A positive bell slows the late decay of partials below twice f0 and quickens it
                // above; at twice f0 the factor is 1.
                const double K2 = std::pow(2.0 / X, w.bell);
                const double J = prompt_model >= 1.5 ? K1 : K1 * w.S;
                const bool flat_guitar = w.guitar && p <= 1.000000001;
                const double c8 = rho * std::max(sigma / (K2 * K1 * w.S), w.a / (1.5 * std::exp2(w.bell)));
                const double V = prompt_knob * p / 9.8;
                double pm = std::min(std::max(1.0, V * w.z), 120.0) * (prompt_model >= 0.5 ? rho * sigma / J : c8 * std::max(1.0, K2));
                // Caps the prompt rate so that a fall of 60 dB takes at least 0.12 s at z 1 and
                // 0.08 s from z 1.5 up. The next line comes after the cap so that the prompt stage
                // is not slower than the late one.
                pm = std::min(pm, LN_1000 / std::max(0.12 / std::max(1.0, w.z), 0.08));
                pm = std::max(pm, c8);
                if (flat_guitar) pm = c8;
                const double em = flat_guitar ? 0.0 : std::min(aftersound + e + 20.0 - std::max(w.Y - 6.0, 0.0), 0.0);
                late = merge(late_corner, c8, w.t);
                prompt = merge(prompt_rule, pm, w.t);
                ratio = std::exp(w.t * std::log(std::max(std::pow(10.0, em / 20.0), 1e-9)) + (1.0 - w.t) * std::log(std::max(w.L_after, 1e-9)));
                // Splits the amplitude so that both stages together keep its energy: with ratio
                // 0.75 the prompt stage gets 0.8 and the late one 0.6 of it.
                x = x / std::sqrt(1.0 + ratio * ratio);
                if (reference) {
                    // The reference rates repeat the calculation without the bell, Y and z terms,
                    // to give the energy that the final scaling aims for.
                    const double c8r = rho * std::max(sigma / (K1 * w.S), w.a / 1.5);
                    const double pr = flat_guitar ? c8r
                                                  : std::max(c8r, std::min((prompt_model >= 0.5 ? rho * sigma / J : c8r) * std::clamp(V, 1.0, 40.0), 23.026));
                    const double er = std::min(aftersound + e + 20.0, 0.0);
                    late_ref = merge(late_corner, c8r, w.t);
                    prompt_ref = merge(prompt_rule, pr, w.t);
                    ratio_ref = std::exp(w.t * std::log(std::max(std::pow(10.0, er / 20.0), 1e-9)) + (1.0 - w.t) * std::log(std::max(w.L_after, 1e-9)));
                } else {
                    late_ref = late;
                    prompt_ref = prompt;
                    ratio_ref = ratio;
                }
            } else {
                late_ref = late;
                prompt_ref = prompt;
                ratio_ref = ratio;
            }
            const double damper = w.damper_rate(f);

            double phase = ex.phase + 0.2 * note_rng.uniform();
            if (i < strands::STRANDS && alpha != 0) {
                const strands::Point pt = st.point(w.k, i);
                phase += alpha * std::atan2(pt.y, pt.x);
            }
            const double sign = sign_on ? pluck_sign(*model.pluck, i + 1, w.pluck->second) : 0.0;
            if (w.ps > 0) {
                // The phase scatter grows with frequency up to 600 Hz; a partial at 300 Hz gets
                // half of it.
                const double spread = std::min(f / 600.0, 1.0) * scatter;
                std::array<double, 2> pair;
                if (shared && has_pair[i]) {
                    pair = shared_pair[i];
                } else {
                    // Just the first string stores its pair. If it skipped this partial as too
                    // quiet, a later string draws a pair of its own.
                    pair = {phase_rng.uniform(), strand_rng.uniform()};
                    if (s == 0) {
                        shared_pair[i] = pair;
                        has_pair[i] = true;
                    }
                }
                phase += spread * (pair[0] + (pair[1] - pair[0]) * w.chi);
                if (shared) {
                    double mu;
                    if (f < 600.0) {
                        mu = unison_share(theta[1], theta[2], static_cast<unsigned>(w.n_s), g, coherence_target(spread));
                    } else {
                        // From 600 Hz the spread equals scatter, so the target is the same for all
                        // these partials and one solution serves them.
                        if (!high_share) high_share = unison_share(theta[1], theta[2], static_cast<unsigned>(w.n_s), g, target0);
                        mu = *high_share;
                    }
                    phase += mu * strike_share * theta[s];
                }
            }

            // A step of 2 keeps partials 2, 4, 6 and so on. Dropped ones still make their draws
            // and count in both energies.
            const bool kept = (i + 1) % w.step == 0;
            const std::uint8_t strand = i < strands::STRANDS ? static_cast<std::uint8_t>(i) : NoteSpec::NO_STRAND;
            if (detailed) {
                const double u1 = note_rng.uniform();
                const double u2 = note_rng.uniform();
                double prompt_phase = phase, late_phase = phase + u2;
                if (sign_on) {
                    prompt_phase = sign + 0.05 * note_rng.uniform();
                    late_phase = sign + 0.05 * note_rng.uniform();
                }
                if (kept) {
                    // The late stage is detuned by at most about 0.02 percent at polarization
                    // 0.69, so it beats slowly against the prompt one; bell1 at 1 removes this and
                    // leaves the strand's hz.
                    const double late_f = f * (1.0 + (u1 - 0.5) * 0.0004 * polarization / 0.69 * (1.0 - w.bell1)) + hz;
                    // strike_level goes on the prompt stage alone, and the energies below leave it
                    // out, so the scaling does not cancel it.
                    out.partials.push_back({f, x * strike_level, prompt, damper, prompt_phase});
                    out.partials.push_back({late_f, x * ratio, late, damper, late_phase});
                    out.strands.push_back(strand);
                    out.strands.push_back(strand);
                }
            } else if (kept) {
                // One partial stands for both stages here, so it takes the square root of K: with
                // r_w 0 and K 4 it decays at twice the late rate, the geometric mean of the two.
                const double root = std::sqrt(K);
                const double rate = root * late_rule * (1.0 - w.r_w) + (late_rule + rho * (root - 1.0) * w.a) * w.r_w;
                out.partials.push_back({f, x, rate, damper, sign_on ? sign : phase});
                out.strands.push_back(strand);
            }
            // Dividing by the share gives the level of the whole unison; three equal strings need
            // 1.73, just under the cap. Rows of skipped or dropped partials stay zero.
            if (s == 0 && kept) w.first_string[i + 1] = {f, x * std::min(1.0 / share, 1.8), prompt};

            const auto stage_energy = [](double amp, double r, double lat, double pro) {
                // The integral of each stage's squared envelope from 0 to 1 s, without a cross
                // term; amplitude 1 at rate 1 gives 0.43.
                return (amp * r) * (amp * r) * (1.0 - std::exp(-2.0 * lat)) / (2.0 * std::max(lat, 1e-9)) +
                       amp * amp * (1.0 - std::exp(-2.0 * pro)) / (2.0 * std::max(pro, 1e-9));
            };
            energy += stage_energy(x, ratio, late, prompt);
            // Undoes the split by ratio and applies the one by ratio_ref, so both versions start
            // with equal energy and differ just in their course.
            const double x_ref = x * std::sqrt((1.0 + ratio * ratio) / (1.0 + ratio_ref * ratio_ref));
            energy_ref += stage_energy(x_ref, ratio_ref, late_ref, prompt_ref);
        }
    }
    // The strike and the bell change the note's course, not its energy over the first second.
    if (energy > 0 && reference) {
        // The square root turns the energy ratio into an amplitude factor, and the clamp limits
        // how far the correction can go.
        const double scale = std::clamp(std::sqrt(energy_ref / energy), 0.6, 2.5);
        for (std::size_t r = first_record; r < out.partials.size(); ++r) out.partials[r].amplitude *= scale;
    }
}

}  // namespace piano_engine::model::note
