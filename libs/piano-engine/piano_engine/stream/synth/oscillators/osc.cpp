/*
 * Adds the samples of decaying complex phasors into float channels, one or two oscillators at a
 * time, with optional stereo weights and gain rows. Osc::powers supplies the rotation's eighth and
 * n-th powers; an add function seeds eight lanes from the state, lets a lane loop write the whole
 * groups of eight, finishes the tail from the lanes as left, and returns the state times the n-th
 * power. run_osc and add_less choose channels and weights on top of that. They change only the
 * power cache in the Osc, so the caller stores the returned state, and add_less covers the same
 * samples as run_osc only if called before that.
 */
#include "piano_engine/stream/synth/oscillators/osc.hpp"

#include <algorithm>
#include <cmath>

#include "korvane_base/fatal.hpp"
#include "korvane_base/simd.hpp"

namespace piano_engine::stream::synth {
namespace {

// s z^0 .. s z^7 in 64 bits, rounded to the lanes.
Lanes seed(Cx s, Cx z) noexcept {
    // Only the stored copies are rounded to floats; x and y carry the running product on in 64
    // bits.
    Lanes l;
    double x = s.re, y = s.im;
    for (std::size_t k = 0; k < 8; ++k) {
        l.re[k] = static_cast<float>(x);
        l.im[k] = static_cast<float>(y);
        const double nx = z.re * x - z.im * y;
        const double ny = z.im * x + z.re * y;
        x = nx;
        y = ny;
    }
    return l;
}

Step8 step_of(const Powers& p) noexcept { return {static_cast<float>(p.eighth.re), static_cast<float>(p.eighth.im)}; }

// Runs before the spans are cut with first(), which is undefined when asked for more than the span
// holds.
void need(std::size_t have, std::size_t n) noexcept {
    if (have < n) korvane_base::fatal("oscillator channel shorter than its samples");
}

// True for -0 as well as 0, and false for NaN.
bool zero(float w) noexcept { return w == 0.0f; }

}  // namespace

Cx eighth_power(Cx z) noexcept { return z.squared().squared().squared(); }

// Squares away the trailing zero bits first, so r starts at the lowest set bit of the count, then
// multiplies in one square per further set bit. For 12, b becomes z^4 as e falls to 3, then b is
// z^8 and r = z^4 z^8.
Cx nth_power(Cx z, std::uint64_t count) noexcept {
    std::uint32_t e = static_cast<std::uint32_t>(count);
    if (e == 0) return {1.0, 0.0};
    Cx b = z;
    while (e % 2 == 0) {
        b = b.squared();
        e /= 2;
    }
    Cx r = b;
    while (e > 1) {
        e /= 2;
        b = b.squared();
        if (e % 2 == 1) r = r * b;
    }
    return r;
}

// At 48000 samples a second a 12000 Hz partial turns a quarter circle per sample, which gives
// about (0, 1).
Cx phase_step(double frequency, double rate) noexcept {
    const double w = frequency * 6.283185307179586 / rate;
    return {std::cos(w), std::sin(w)};
}

double decay_step(double decay, double rate) noexcept { return std::exp(-decay / rate); }

Osc decaying_osc(double frequency, double decay, double damper_decay, double rate) noexcept {
    return decaying_osc(phase_step(frequency, rate), decay_step(decay, rate), decay_step(decay + damper_decay, rate),
                        -damper_decay / rate);
}

// The three parts must agree: free x e^slope equals damped, so damping level 1 meets
// damped_rotation.
Osc decaying_osc(Cx turn, double free, double damped, double slope) noexcept {
    Osc o;
    o.free_rotation = {free * turn.re, free * turn.im};
    o.damped_rotation = {damped * turn.re, damped * turn.im};
    o.damping_slope = slope;
    return o;
}

// A new rotation recomputes both powers, a new length alone only the n-th. The initial UNSET base
// makes the first call take the first branch.
Powers Osc::powers(Cx z, std::uint64_t n) noexcept {
    if (!z.same_bits(power_base)) {
        power_base = z;
        eighth = eighth_power(z);
        nth = nth_power(z, n);
        power_count = n;
    } else if (n != power_count) {
        nth = nth_power(z, n);
        power_count = n;
    }
    return {eighth, nth};
}

// p must hold the powers of this same z and n: its eighth power steps the lanes and its n-th moves
// the state.
Cx add_osc(Cx state, Cx z, const Powers& p, std::span<float> channel, std::size_t n) noexcept {
    if (n == 0) return state;
    need(channel.size(), n);
    Lanes l = seed(state, z);
    const std::size_t whole = n / 8 * 8;
    if (korvane_base::simd::has_avx2()) osc_lanes_avx2(l, step_of(p), channel.first(whole));
    else osc_lanes_portable(l, step_of(p), channel.first(whole));
    // The lane loop leaves lane k at position whole + k. With n = 13, whole is 8 and lanes 0 to 4
    // hold samples 8 to 12.
    for (std::size_t k = 0; k < n - whole; ++k) channel[whole + k] += l.im[k];
    return state * p.nth;
}

Cx add_osc_stereo(Cx state, Cx z, const Powers& p, Weights w, std::span<float> left, std::span<float> right) noexcept {
    if (left.empty()) return state;
    const std::size_t m = std::min(left.size(), right.size());
    Lanes l = seed(state, z);
    const std::size_t whole = m / 8 * 8;
    if (korvane_base::simd::has_avx2()) osc_lanes_stereo_avx2(l, step_of(p), w, left.first(whole), right.first(whole));
    else osc_lanes_stereo_portable(l, step_of(p), w, left.first(whole), right.first(whole));
    for (std::size_t k = 0; k < m - whole; ++k) {
        left[whole + k] += left_part(w, l.im[k]);
        right[whole + k] += right_part(w, l.re[k], l.im[k]);
    }
    // The state moves by the count p was made for, not by m, so the caller makes p for the length
    // it means to advance.
    return state * p.nth;
}

Cx add_osc_gain(Cx state, Cx z, const Powers& p, Weights w, bool stereo, std::span<const float> gain,
                std::span<float> left, std::span<float> right, std::size_t n) noexcept {
    if (n == 0) return state;
    need(left.size(), n);
    need(gain.size(), n);
    if (stereo) need(right.size(), n);
    Lanes l = seed(state, z);
    const std::size_t whole = n / 8 * 8;
    // Without stereo the right channel may be empty, so it is not cut.
    const std::span<float> r = stereo ? right.first(whole) : std::span<float>{};
    if (korvane_base::simd::has_avx2()) osc_lanes_land_avx2(l, step_of(p), w, stereo, gain.first(whole), left.first(whole), r);
    else osc_lanes_land_portable(l, step_of(p), w, stereo, gain.first(whole), left.first(whole), r);
    for (std::size_t k = 0; k < n - whole; ++k) {
        const std::size_t i = whole + k;
        if (stereo) {
            left[i] += left_part(w, l.im[k]) * gain[i];
            right[i] += right_part(w, l.re[k], l.im[k]) * gain[i];
        } else {
            left[i] += l.im[k] * gain[i];
        }
    }
    return state * p.nth;
}

std::array<Cx, 2> add_osc_pair(const PairOsc& first, const PairOsc& second, bool stereo, std::span<float> left,
                               std::span<float> right, std::size_t n) noexcept {
    if (n == 0) return {first.state, second.state};
    need(left.size(), n);
    if (stereo) need(right.size(), n);
    if (!first.gain.empty()) need(first.gain.size(), n);
    if (!second.gain.empty()) need(second.gain.size(), n);
    Lanes la = seed(first.state, first.rotation);
    Lanes lb = seed(second.state, second.rotation);
    const std::size_t whole = n / 8 * 8;
    // An absent gain row must stay empty, since that is how the lane loops recognise it.
    const auto row = [whole](std::span<const float> g) { return g.empty() ? g : g.first(whole); };
    const PairLanes a{&la, step_of(first.powers), first.weights, row(first.gain)};
    const PairLanes b{&lb, step_of(second.powers), second.weights, row(second.gain)};
    const std::span<float> r = stereo ? right.first(whole) : std::span<float>{};
    if (korvane_base::simd::has_avx2()) osc_lanes_pair_avx2(a, b, stereo, left.first(whole), r);
    else osc_lanes_pair_portable(a, b, stereo, left.first(whole), r);
    // The last n mod 8 samples one at a time, first oscillator first.
    const auto part = [stereo](const PairOsc& o, const Lanes& l, std::size_t k, std::size_t i, bool right_side) {
        float v = right_side ? right_part(o.weights, l.re[k], l.im[k]) : stereo ? left_part(o.weights, l.im[k]) : l.im[k];
        // Tests the uncut row: when n is below 8 the cut one is empty even if there is a gain.
        if (!o.gain.empty()) v = v * o.gain[i];
        return v;
    };
    for (std::size_t k = 0; k < n - whole; ++k) {
        const std::size_t i = whole + k;
        // Float addition depends on grouping, so the brackets keep the rounding of two separate
        // passes.
        left[i] = (left[i] + part(first, la, k, i, false)) + part(second, lb, k, i, false);
        if (stereo) right[i] = (right[i] + part(first, la, k, i, true)) + part(second, lb, k, i, true);
    }
    return {first.state * first.powers.nth, second.state * second.powers.nth};
}

Cx run_osc(Osc& osc, Cx z, bool stereo, std::span<float> a, std::span<float> b, std::span<float> c,
           std::span<float> d) noexcept {
    const std::size_t n = a.size();
    const Powers p = osc.powers(z, n);
    if (!stereo) return add_osc(osc.state, z, p, a, n);
    if (zero(osc.right) && zero(osc.quadrature)) return add_osc(osc.state, z, p, c, n);
    if (zero(osc.left) && zero(osc.quadrature)) return add_osc(osc.state, z, p, d, n);
    need(b.size(), n);
    // b may be longer than a; cutting it to n keeps both channels in step with the powers.
    return add_osc_stereo(osc.state, z, p, osc.weights(), a, b.first(n));
}

void add_less(Osc& osc, Cx z, bool stereo, std::span<float> channel, std::size_t n) noexcept {
    float g = 1.0f, h = 0.0f;
    if (stereo) {
        const bool one_channel =
            (zero(osc.right) && zero(osc.quadrature)) || (zero(osc.left) && zero(osc.quadrature));
        if (one_channel) {
            g = 0.70710677f;
        } else {
            g = (osc.right + osc.left) * 0.5f;
            h = osc.quadrature * 0.5f;
        }
    }
    const double p = static_cast<double>(g * osc.share);
    const double q = static_cast<double>(h * osc.share);
    const Cx send{osc.state.re * p - osc.state.im * q, osc.state.im * p + osc.state.re * q};
    add_osc(send, z, osc.powers(z, n), channel, n);
}

}  // namespace piano_engine::stream::synth
