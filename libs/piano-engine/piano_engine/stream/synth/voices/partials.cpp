/*
 * Renders a voice's partials as rotating complex states, multiplying each by a per-sample rotation
 * that carries pitch, decay, damping and bend. Partials on a strand take a further rotation that
 * control() renews every 512 samples of the voice, so their stretch is cut at those points, while
 * the others run through in one pass. Within a pass, partials that reach the same channels are
 * paired for the vector kernel. The states are shared by these steps: energies for the looks and
 * for control() must be read before the walk advances them.
 */
#include "piano_engine/stream/synth/voices/partials.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "korvane_base/fatal.hpp"
#include "korvane_base/simd.hpp"
#include "korvane_base/splitmix.hpp"

namespace piano_engine::stream::synth {
namespace {

constexpr double PI = std::numbers::pi;
constexpr std::uint64_t CONTROL = 512;  // samples of the voice between strand control points

// Mono voices have one class; in a stereo voice 1 = left only, 2 = right only, 3 = both.
int channel_class(const Osc& o, bool stereo) noexcept {
    // The order of the tests matters for a partial with left, right and quadrature all zero: it
    // lands in class 1.
    if (!stereo) return 0;
    if (o.right == 0.0f && o.quadrature == 0.0f) return 1;
    if (o.left == 0.0f && o.quadrature == 0.0f) return 2;
    return 3;
}

// 255 marks a partial without a strand and other values past the range are fatal, so a true result
// means o.string can index the strand arrays.
bool has_strand(const Osc& o) {
    if (o.string < STRANDS) return true;
    if (o.string != 255) korvane_base::fatal("partial strand out of range");
    return false;
}

// Two partials of one class in one pass, into that class's channel(s), from position `at`.
void render_pair(Osc& a, Cx za, Osc& b, Cx zb, int cls, const VoiceChannels& ch, std::size_t at, std::size_t n,
                 bool stereo) noexcept {
    // The share pass runs before the states are replaced below, so it starts from the same point
    // of the oscillation as the main pass.
    if (a.share != 0.0f) add_less(a, za, stereo, ch.share.subspan(at), n);
    if (b.share != 0.0f) add_less(b, zb, stereo, ch.share.subspan(at), n);
    const PairOsc pa{a.state, za, a.powers(za, n), a.weights(), {}};
    const PairOsc pb{b.state, zb, b.powers(zb, n), b.weights(), {}};
    std::array<Cx, 2> s;
    switch (cls) {
        case 1: s = add_osc_pair(pa, pb, false, ch.left_only.subspan(at), {}, n); break;
        case 2: s = add_osc_pair(pa, pb, false, ch.right_only.subspan(at), {}, n); break;
        case 3: s = add_osc_pair(pa, pb, true, ch.left.subspan(at), ch.right.subspan(at), n); break;
        default: s = add_osc_pair(pa, pb, false, ch.left.subspan(at), {}, n); break;
    }
    a.state = s[0];
    b.state = s[1];
}

void render_one(Osc& o, Cx z, const VoiceChannels& ch, std::size_t at, std::size_t n, bool stereo) noexcept {
    if (o.share != 0.0f) add_less(o, z, stereo, ch.share.subspan(at), n);
    // No count is passed, so the left span is cut to exactly n samples while the others stay
    // open-ended.
    o.state = run_osc(o, z, stereo, ch.left.subspan(at, n), ch.right.subspan(at), ch.left_only.subspan(at),
                      ch.right_only.subspan(at));
}

// Walks the partials that `pick` selects, two at a time where the vector kernels allow it.
template <class Pick, class Rot>
void render_walk(Oscs& ps, Pick pick, Rot rot, const VoiceChannels& ch, std::size_t at, std::size_t n,
                 bool stereo) noexcept {
    const bool pairs = korvane_base::simd::has_avx2();
    const auto next_of = [&](std::size_t from) {
        while (from < ps.size() && !pick(ps[from])) ++from;
        return from;
    };
    for (std::size_t i = next_of(0); i < ps.size();) {
        const std::size_t j = next_of(i + 1);
        // On a class mismatch the walk moves on to j, not past it, so j can still pair with its
        // successor. Classes 1, 1, 3, 1 give one pair and then two single partials.
        if (pairs && j < ps.size() && channel_class(ps[i], stereo) == channel_class(ps[j], stereo)) {
            render_pair(ps[i], rot(ps[i]), ps[j], rot(ps[j]), channel_class(ps[i], stereo), ch, at, n, stereo);
            i = next_of(j + 1);
        } else {
            render_one(ps[i], rot(ps[i]), ch, at, n, stereo);
            i = j;
        }
    }
}

// The strand gains and rotations for the next control point, t seconds after the strike and
// L samples away.
void control(Voice& v, double t, std::uint64_t L, double rate) noexcept {
    std::array<double, STRANDS> E{}, gamma{}, pitch{};
    for (const Osc& o : v.partials)
        if (o.string < STRANDS) E[o.string] += o.state.norm();
    for (std::size_t s = 0; s < STRANDS; ++s) {
        // The states already carry the strand's gain, so dividing by its square recovers the
        // energy the strand would have without it. Otherwise each control point would build on the
        // motion applied by the last.
        E[s] /= v.gains[s] * v.gains[s];
        gamma[s] = 1.0;
    }
    if (v.motion) {
        const StrandMotion& m = *v.motion;
        // The motion builds up from nothing after the strike, reaching 63% of its depth at 0.15 s.
        const double rise = 1.0 - std::exp(-t / 0.15);
        // Couplings read E and write M, so the energy one of them moves does not depend on its
        // place in the list. What one strand gains the other loses.
        std::array<double, STRANDS> M = E, mu{};
        mu.fill(1.0);
        for (const Coupling& c : m.couplings) {
            if (c.a >= STRANDS || c.b >= STRANDS) korvane_base::fatal("strand coupling out of range");
            const double Ea = E[c.a], Eb = E[c.b];
            if (!(Ea > 0 && Eb > 0)) continue;
            const double th1 = 2.0 * PI * c.f1 * t + c.phi1;
            // The two sines have weights adding to 1, so a coupling moves at most the fraction A
            // of the weaker strand's energy.
            const double x = std::min(Ea, Eb) * c.A * rise * (0.7 * std::sin(th1) + 0.3 * std::sin(1.618 * th1 + c.phi1));
            M[c.a] += x;
            M[c.b] -= x;
            const double th2 = 2.0 * PI * c.f2 * t + c.phi2;
            // The weaker strand is disturbed more: with energies 9 and 1, sa is 0.32 for the
            // strong one and sb is 0.95 for the weak one.
            const double sa = std::sqrt(Eb / (Ea + Eb)), sb = std::sqrt(Ea / (Ea + Eb));
            pitch[c.a] += sa * c.B * rise * std::sin(th2);
            pitch[c.b] += sb * c.B * rise * std::sin(th2 + 1.3);
            mu[c.a] *= 1.0 + sa * c.C * rise * std::sin(th2);
            mu[c.b] *= 1.0 - sb * c.C * rise * std::sin(th2);
        }
        for (std::size_t s = 0; s < STRANDS; ++s) {
            const double shape = 1.0 + m.shape_depth[s] * std::exp(-t / m.shape_time[s]);
            // Several couplings drawing on one strand can push M to zero or below. The floor of 5%
            // of E keeps the square root real and the gain above zero, which the division by
            // v.gains and the power further down need. A silent strand skips the ratio and takes
            // the shape alone.
            gamma[s] = E[s] > 0 ? std::sqrt(std::max(M[s], 0.05 * E[s]) / E[s]) * mu[s] * shape : shape;
        }
    }
    if (v.render_mode == 1) {
        Grain& g = v.grain;
        double total = 0;
        for (double e : E) total += e;
        // Zero means not yet set: the first control point fixes the reference, and the tiny floor
        // prevents a division by zero for a silent voice.
        if (v.reference_energy == 0) v.reference_energy = std::max(total, 1e-30);
        // The fourth root makes the fast grain fade more slowly than the energy: at 1/16 of the
        // reference energy, env is still 0.5.
        const double env = std::pow(std::min(std::max(total / v.reference_energy, 0.0), 1.0), 0.25);
        korvane_base::SplitMix64 rng(g.generator);
        const double p1 = g.slow_pole, p2 = g.fast_pole;
        for (std::size_t s = 0; s < STRANDS; ++s) {
            // Four values are drawn for every strand, sounding or not, so the random sequence does
            // not depend on the strands' energies.
            const double ga = rng.gaussian(), gb = rng.gaussian(), gc = rng.gaussian(), gd = rng.gaussian();
            auto& x = g.state[s];
            x[0] = (1 - p1) * ga + p1 * x[0];
            x[1] = (1 - p1) * gb + p1 * x[1];
            // The slow grain passes through the same pole twice: this second stage smooths the
            // value just updated above, so the order of these lines matters.
            x[2] = (1 - p1) * x[0] + p1 * x[2];
            x[3] = (1 - p1) * x[1] + p1 * x[3];
            x[4] = (1 - p2) * gc + p2 * x[4];
            x[5] = (1 - p2) * gd + p2 * x[5];
            gamma[s] *= std::max(1.0 + g.depth[s][0] * g.slow_scale * x[2] + g.fast_gain * env * g.fast_scale * x[4], 0.05);
            pitch[s] += g.depth[s][1] * g.slow_scale * x[3] + g.fast_pitch * env * g.fast_scale * x[5];
        }
        g.generator = rng.state();
    }
    for (std::size_t s = 0; s < STRANDS; ++s) {
        v.target_gains[s] = gamma[s];
        // The L-th root spreads the gain change evenly in ratio, so that L multiplications land on
        // the target. Going from 1 to 0.5 over 512 samples takes a step of about 0.99865.
        const double step = std::pow(gamma[s] / v.gains[s], 1.0 / static_cast<double>(L));
        // Pitch is in cents. Only the difference from the strand's own frequency becomes an angle
        // here, because the partial's own rotation already turns at its base pitch.
        const double w = (std::pow(2.0, pitch[s] / 1200.0) - 1.0) * 2.0 * PI * v.strand_frequencies[s] / rate;
        v.strand_rotations[s] = {step * std::cos(w), step * std::sin(w)};
    }
}

// Adds a partial of squared magnitude e, whose squared magnitude changes by rho per sample, to
// the energies at the looks past `from`, counted from `from`.
void add_energy(double e, double rho, std::size_t from, std::span<const std::size_t> looks,
                std::span<double> energies) noexcept {
    // The running value is carried from look to look. With from = 0, looks at 128, 256 and 384 and
    // rho^128 = 0.9, the additions are 0.9e, 0.81e and 0.729e.
    double at = e;
    std::size_t last = from, step = 0;
    double factor = 1;
    for (std::size_t j = 0; j < looks.size(); ++j) {
        if (looks[j] <= from) continue;
        // Looks are mostly evenly spaced: one power serves every equal step.
        if (looks[j] - last != step) {
            step = looks[j] - last;
            factor = nth_power(Cx{rho, 0.0}, step).re;
        }
        at *= factor;
        last = looks[j];
        energies[j] += at;
    }
}

}  // namespace

Cx rotation_for(Osc& o, double d, double beta) noexcept {
    Cx r;
    if (d <= 0) {
        r = o.free_rotation;
    } else if (d >= 1) {
        r = o.damped_rotation;
    } else if (o.cached_damping == d) {
        r = o.cached_rotation;
    } else {
        // Partial damping scales the length of the free rotation by an exponential in d and leaves
        // its angle, hence the pitch, alone. The result is cached before the bend is applied, so
        // the cache stays valid when beta changes.
        const double k = std::exp(o.damping_slope * d);
        r = {o.free_rotation.re * k, o.free_rotation.im * k};
        o.cached_damping = d;
        o.cached_rotation = r;
    }
    if (beta != 0) {
        // Turning by a further theta * beta makes the angle theta * (1 + beta) without changing
        // the decay; beta = 1 would be an octave up.
        const double theta = std::atan2(r.im, r.re);
        r = r * Cx{std::cos(theta * beta), std::sin(theta * beta)};
    }
    return r;
}

void render_partials(Voice& v, std::size_t n, double d, double beta, double rate, const VoiceChannels& ch,
                     std::span<const std::size_t> looks, std::span<double> energies) noexcept {
    auto& ps = v.partials;
    const bool stereo = v.stereo;
    const auto plain_rot = [d, beta](Osc& o) { return rotation_for(o, d, beta); };
    const auto look_from = [&](std::size_t from, auto pick, auto rot) {
        if (looks.empty() || looks.back() <= from) return;
        for (Osc& o : ps)
            if (pick(o)) add_energy(o.state.norm(), rot(o).norm(), from, looks, energies);
    };
    if (v.render_mode == 2) {
        // Energies are taken first, since the walk below overwrites the states they start from.
        look_from(0, [](const Osc&) { return true; }, plain_rot);
        render_walk(ps, [](const Osc&) { return true; }, plain_rot, ch, 0, n, stereo);
        return;
    }
    const std::uint64_t c0 = v.samples;
    for (std::size_t q = 0; q < n;) {
        // Stretches end on multiples of 512 counted from the strike, whatever the block size. With
        // c0 = 500 and n = 600 they are 12, 512 and 76 samples long.
        const std::uint64_t h = (c0 + q) % CONTROL;
        const std::uint64_t L = CONTROL - h;
        const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(n - q, L));
        // A voice whose first block begins between control points still needs rotations, so
        // control() also runs then, with the shorter L.
        if (h == 0 || !v.control_initialised) {
            control(v, static_cast<double>(c0 + q + L) / rate, L, rate);
            v.control_initialised = true;
        }
        for (std::size_t s = 0; s < STRANDS; ++s) {
            const Cx R = v.strand_rotations[s];
            // A stretch that reaches the control point takes the target exactly, so rounding does
            // not build up. A shorter one advances the gain by m steps of the rotation's length.
            // This must follow control(), which starts from the old gains.
            v.gains[s] = m == L ? v.target_gains[s] : v.gains[s] * std::pow(std::sqrt(R.norm()), static_cast<double>(m));
        }
        const auto strand_rot = [&](Osc& o) { return rotation_for(o, d, beta) * v.strand_rotations[o.string]; };
        // The looks inside this control stretch, from the states at its start; the rotations
        // change at the next control point, where the next stretch takes over.
        if (!looks.empty() && looks.back() > q) {
            // Looks up to and including q + m belong here, and add_energy skips those at or before
            // q, so a look on a boundary is counted once.
            const auto inside = std::upper_bound(looks.begin(), looks.end(), q + m) - looks.begin();
            for (Osc& o : ps)
                if (has_strand(o))
                    add_energy(o.state.norm(), strand_rot(o).norm(), q, looks.first(static_cast<std::size_t>(inside)), energies);
        }
        render_walk(ps, has_strand, strand_rot, ch, q, m, stereo);
        q += m;
    }
    // Partials without a strand have a constant rotation for the whole block, so they need no cuts
    // at control points.
    const auto no_strand = [](const Osc& o) { return !has_strand(o); };
    look_from(0, no_strand, plain_rot);
    render_walk(ps, no_strand, plain_rot, ch, 0, n, stereo);
}

}  // namespace piano_engine::stream::synth
