/*
 * Renders phasors eight samples at a time and steps damper gain ramps, each in a portable and an
 * AVX2 form, apart from the resting ramps, which are AVX2 only. An oscillator loop adds the
 * current lanes to its channels, then turns every lane by the eighth power, so that lane k moves
 * from sample j + k to j + 8 + k. The lanes are written back at the end and stand at the first
 * sample not yet rendered, which the caller needs for its tail. The ramp functions likewise leave
 * the last gains in the caller's array, ready for the next call. Any change to the order of
 * operations in one form has to be made in its twin, or their bits part.
 */
#include "piano_engine/stream/synth/oscillators/osc_lanes.hpp"

#include <immintrin.h>

#include <algorithm>

namespace piano_engine::stream::synth {
namespace {

// Rounds down: 20 gives 16, and anything below 8 gives 0, so the loops then leave lanes and
// channels as they were.
std::size_t whole_groups(std::size_t n) noexcept { return n / 8 * 8; }

// X' = c8 X - s8 Y, Y' = c8 Y + s8 X.
void step_portable(Lanes& l, Step8 st) noexcept {
    for (std::size_t k = 0; k < 8; ++k) {
        // Both old parts are copied first, because each new part needs the two of them.
        const float x = l.re[k], y = l.im[k];
        l.re[k] = st.c * x - st.s * y;
        l.im[k] = st.c * y + st.s * x;
    }
}

// One oscillator in vector registers: x and y are the lanes, c and s the step repeated across all
// eight. Loops load it once, step it after each group and store it once at the end.
struct Avx {
    __m256 x, y, c, s;
};

// The aligned loads rely on the alignas(32) of both arrays in Lanes; an unaligned address would
// fault.
__attribute__((target("avx2"))) inline Avx load(const Lanes& l, Step8 st) noexcept {
    return {_mm256_load_ps(l.re.data()), _mm256_load_ps(l.im.data()), _mm256_set1_ps(st.c), _mm256_set1_ps(st.s)};
}

// The same products, difference and sum as step_portable, with x and y kept aside until both are
// worked out.
__attribute__((target("avx2"))) inline void step(Avx& v) noexcept {
    const __m256 x = _mm256_sub_ps(_mm256_mul_ps(v.c, v.x), _mm256_mul_ps(v.s, v.y));
    const __m256 y = _mm256_add_ps(_mm256_mul_ps(v.c, v.y), _mm256_mul_ps(v.s, v.x));
    v.x = x;
    v.y = y;
}

__attribute__((target("avx2"))) inline void store(Lanes& l, const Avx& v) noexcept {
    _mm256_store_ps(l.re.data(), v.x);
    _mm256_store_ps(l.im.data(), v.y);
}

// Channels are spans that may start at any float, so they are read and written with the unaligned
// instructions, unlike the lanes.
__attribute__((target("avx2"))) inline __m256 add_at(float* p, __m256 v) noexcept {
    return _mm256_add_ps(_mm256_loadu_ps(p), v);
}

// The contributions of one side of a vector pass.
struct AvxWeights {
    __m256 a, b, c;
};

__attribute__((target("avx2"))) inline AvxWeights splat(Weights w) noexcept {
    return {_mm256_set1_ps(w.left), _mm256_set1_ps(w.right), _mm256_set1_ps(w.quadrature)};
}

__attribute__((target("avx2"))) inline __m256 left_of(const AvxWeights& w, const Avx& v) noexcept {
    return _mm256_mul_ps(w.a, v.y);
}

// Adds the in-phase product and then the quadrature one, as right_part does.
__attribute__((target("avx2"))) inline __m256 right_of(const AvxWeights& w, const Avx& v) noexcept {
    return _mm256_add_ps(_mm256_mul_ps(w.b, v.y), _mm256_mul_ps(w.c, v.x));
}

// The right channel counts only in stereo and a gain row only when present, since an empty
// optional list would otherwise bring the count to 0. With 24 samples of left and a gain row of
// 17, the result is 16.
std::size_t pair_count(const PairLanes& a, const PairLanes& b, bool stereo, std::span<float> left,
                       std::span<float> right) noexcept {
    std::size_t n = left.size();
    if (stereo) n = std::min(n, right.size());
    if (!a.gain.empty()) n = std::min(n, a.gain.size());
    if (!b.gain.empty()) n = std::min(n, b.gain.size());
    return whole_groups(n);
}

// Portable contributions of one side at lane k and sample i.
inline float pair_left(const PairLanes& p, bool stereo, std::size_t k, std::size_t i) noexcept {
    const float y = p.lanes->im[k];
    const float v = stereo ? left_part(p.weights, y) : y;
    return p.gain.empty() ? v : v * p.gain[i];
}

inline float pair_right(const PairLanes& p, std::size_t k, std::size_t i) noexcept {
    const float v = right_part(p.weights, p.lanes->re[k], p.lanes->im[k]);
    return p.gain.empty() ? v : v * p.gain[i];
}

}  // namespace

void osc_lanes_portable(Lanes& lanes, Step8 st, std::span<float> channel) noexcept {
    const std::size_t n = whole_groups(channel.size());
    for (std::size_t j = 0; j < n; j += 8) {
        for (std::size_t k = 0; k < 8; ++k) channel[j + k] += lanes.im[k];
        // Steps after the last group too, which is what puts the lanes at sample n for the
        // caller's tail.
        step_portable(lanes, st);
    }
}

__attribute__((target("avx2"))) void osc_lanes_avx2(Lanes& lanes, Step8 st, std::span<float> channel) noexcept {
    const std::size_t n = whole_groups(channel.size());
    Avx v = load(lanes, st);
    float* ch = channel.data();
    for (std::size_t j = 0; j < n; j += 8) {
        _mm256_storeu_ps(ch + j, add_at(ch + j, v.y));
        step(v);
    }
    // Until this store the caller's lanes still hold their starting values; the advance lives in v
    // alone.
    store(lanes, v);
}

void osc_lanes_stereo_portable(Lanes& lanes, Step8 st, Weights w, std::span<float> left,
                               std::span<float> right) noexcept {
    // The shorter channel sets the count, so both sides get the same samples and the lanes move by
    // that many.
    const std::size_t n = whole_groups(std::min(left.size(), right.size()));
    for (std::size_t j = 0; j < n; j += 8) {
        for (std::size_t k = 0; k < 8; ++k) {
            left[j + k] += left_part(w, lanes.im[k]);
            right[j + k] += right_part(w, lanes.re[k], lanes.im[k]);
        }
        step_portable(lanes, st);
    }
}

__attribute__((target("avx2"))) void osc_lanes_stereo_avx2(Lanes& lanes, Step8 st, Weights w, std::span<float> left,
                                                           std::span<float> right) noexcept {
    const std::size_t n = whole_groups(std::min(left.size(), right.size()));
    Avx v = load(lanes, st);
    const AvxWeights aw = splat(w);
    float* l = left.data();
    float* r = right.data();
    for (std::size_t j = 0; j < n; j += 8) {
        _mm256_storeu_ps(l + j, add_at(l + j, left_of(aw, v)));
        // Both channels take their part from the same v, so the step has to wait until the right
        // one is written.
        _mm256_storeu_ps(r + j, add_at(r + j, right_of(aw, v)));
        step(v);
    }
    store(lanes, v);
}

// The two sides must point at different lanes, because each group steps both of them in place.
// Both oscillators advance by the one shared count, even if only one has a short gain row.
void osc_lanes_pair_portable(const PairLanes& a, const PairLanes& b, bool stereo, std::span<float> left,
                             std::span<float> right) noexcept {
    const std::size_t n = pair_count(a, b, stereo, left, right);
    for (std::size_t j = 0; j < n; j += 8) {
        for (std::size_t k = 0; k < 8; ++k) {
            const std::size_t i = j + k;
            left[i] = (left[i] + pair_left(a, stereo, k, i)) + pair_left(b, stereo, k, i);
            if (stereo) right[i] = (right[i] + pair_right(a, k, i)) + pair_right(b, k, i);
        }
        step_portable(*a.lanes, a.step);
        step_portable(*b.lanes, b.step);
    }
}

__attribute__((target("avx2"))) void osc_lanes_pair_avx2(const PairLanes& a, const PairLanes& b, bool stereo,
                                                         std::span<float> left, std::span<float> right) noexcept {
    const std::size_t n = pair_count(a, b, stereo, left, right);
    Avx va = load(*a.lanes, a.step);
    Avx vb = load(*b.lanes, b.step);
    const AvxWeights wa = splat(a.weights), wb = splat(b.weights);
    // An empty span may still have a non-null data(), so emptiness is turned into a null pointer
    // here for the loop to test.
    const float* ga = a.gain.empty() ? nullptr : a.gain.data();
    const float* gb = b.gain.empty() ? nullptr : b.gain.data();
    float* l = left.data();
    float* r = right.data();
    for (std::size_t j = 0; j < n; j += 8) {
        // In mono the imaginary lanes go in as they are, with no multiplication by a weight.
        __m256 la = stereo ? left_of(wa, va) : va.y;
        __m256 lb = stereo ? left_of(wb, vb) : vb.y;
        if (ga) la = _mm256_mul_ps(la, _mm256_loadu_ps(ga + j));
        if (gb) lb = _mm256_mul_ps(lb, _mm256_loadu_ps(gb + j));
        // Adds the first contribution to the channel and then the second; summing la and lb
        // beforehand would round differently from the portable loop.
        _mm256_storeu_ps(l + j, _mm256_add_ps(add_at(l + j, la), lb));
        if (stereo) {
            __m256 ra = right_of(wa, va);
            __m256 rb = right_of(wb, vb);
            if (ga) ra = _mm256_mul_ps(ra, _mm256_loadu_ps(ga + j));
            if (gb) rb = _mm256_mul_ps(rb, _mm256_loadu_ps(gb + j));
            _mm256_storeu_ps(r + j, _mm256_add_ps(add_at(r + j, ra), rb));
        }
        step(va);
        step(vb);
    }
    store(*a.lanes, va);
    store(*b.lanes, vb);
}

void osc_lanes_land_portable(Lanes& lanes, Step8 st, Weights w, bool stereo, std::span<const float> gain,
                             std::span<float> left, std::span<float> right) noexcept {
    // The gain row is required here, unlike in the pair loops: an empty one makes the count 0 and
    // nothing is rendered.
    std::size_t n = std::min(left.size(), gain.size());
    if (stereo) n = std::min(n, right.size());
    n = whole_groups(n);
    for (std::size_t j = 0; j < n; j += 8) {
        for (std::size_t k = 0; k < 8; ++k) {
            const std::size_t i = j + k;
            const float y = lanes.im[k];
            if (stereo) {
                left[i] += left_part(w, y) * gain[i];
                // The two weighted products are summed before the gain multiplies them, matching
                // right_of followed by gv in the vector loop.
                right[i] += right_part(w, lanes.re[k], y) * gain[i];
            } else {
                left[i] += y * gain[i];
            }
        }
        step_portable(lanes, st);
    }
}

__attribute__((target("avx2"))) void osc_lanes_land_avx2(Lanes& lanes, Step8 st, Weights w, bool stereo,
                                                         std::span<const float> gain, std::span<float> left,
                                                         std::span<float> right) noexcept {
    std::size_t n = std::min(left.size(), gain.size());
    if (stereo) n = std::min(n, right.size());
    n = whole_groups(n);
    Avx v = load(lanes, st);
    const AvxWeights aw = splat(w);
    float* l = left.data();
    // May be null in mono, where it is never used.
    float* r = right.data();
    const float* g = gain.data();
    for (std::size_t j = 0; j < n; j += 8) {
        const __m256 gv = _mm256_loadu_ps(g + j);
        if (stereo) {
            _mm256_storeu_ps(l + j, add_at(l + j, _mm256_mul_ps(left_of(aw, v), gv)));
            _mm256_storeu_ps(r + j, add_at(r + j, _mm256_mul_ps(right_of(aw, v), gv)));
        } else {
            _mm256_storeu_ps(l + j, add_at(l + j, _mm256_mul_ps(v.y, gv)));
        }
        step(v);
    }
    store(lanes, v);
}

// Runs each ramp through all n steps before the next, which gives the same gains as the vector
// form because the ramps do not depend on each other. From 0 toward 1 with coefficient 0.5 the row
// reads 0.5, 0.75, 0.875.
void land_gains_portable(std::array<float, 8>& gains, const std::array<float, 8>& targets, float coefficient,
                         std::span<float> rows, std::size_t n) noexcept {
    // Counts the complete rows that fit: 1000 floats with n = 256 give 3. The max keeps n = 0 from
    // dividing by zero; no step runs then and the gains stay.
    const std::size_t count = std::min<std::size_t>(rows.size() / std::max<std::size_t>(n, 1), 8);
    for (std::size_t j = 0; j < 8; ++j) {
        float g = gains[j];
        for (std::size_t k = 0; k < n; ++k) {
            g = g + coefficient * (targets[j] - g);
            // A ramp without a row still steps, so its gain is right when a later call does give
            // it one.
            if (j < count) rows[j * n + k] = g;
        }
        gains[j] = g;
    }
}

__attribute__((target("avx2"))) void land_gains_avx2(std::array<float, 8>& gains, const std::array<float, 8>& targets,
                                                     float coefficient, std::span<float> rows, std::size_t n) noexcept {
    const std::size_t count = std::min<std::size_t>(rows.size() / std::max<std::size_t>(n, 1), 8);
    __m256 g = _mm256_loadu_ps(gains.data());
    const __m256 t = _mm256_loadu_ps(targets.data());
    const __m256 c = _mm256_set1_ps(coefficient);
    alignas(32) std::array<float, 8> now{};
    float* out = rows.data();
    for (std::size_t k = 0; k < n; ++k) {
        g = _mm256_add_ps(g, _mm256_mul_ps(c, _mm256_sub_ps(t, g)));
        _mm256_store_ps(now.data(), g);
        // One step yields a value for each ramp, but a row holds one ramp over time, so the eight
        // lanes are scattered n floats apart.
        for (std::size_t j = 0; j < count; ++j) out[j * n + k] = now[j];
    }
    _mm256_storeu_ps(gains.data(), g);
}

// The cursor next waits at one entry until k + 1 equals it. Entries must therefore be at least 1
// and strictly ascending; a 0 or a repeated value would never match and would hold back all those
// after it.
__attribute__((target("avx2"))) void land_gains_resting_avx2(std::array<float, 8>& gains,
                                                             const std::array<float, 8>& targets, float coefficient,
                                                             std::span<float> rows, std::size_t n,
                                                             std::span<const std::size_t> rests) noexcept {
    const std::size_t count = std::min<std::size_t>(rows.size() / std::max<std::size_t>(n, 1), 8);
    __m256 g = _mm256_loadu_ps(gains.data());
    const __m256 t = _mm256_loadu_ps(targets.data());
    const __m256 c = _mm256_set1_ps(coefficient);
    // Within reach: |g - t| < t x 1e-4, each operation rounded to 32 bits as the scalar test is.
    const __m256 reach = _mm256_mul_ps(t, _mm256_set1_ps(0.0001f));
    // Masks off the sign bit of each lane, which gives the absolute value.
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    alignas(32) std::array<float, 8> now{};
    float* out = rows.data();
    std::size_t next = 0;
    for (std::size_t k = 0; k < n; ++k) {
        g = _mm256_add_ps(g, _mm256_mul_ps(c, _mm256_sub_ps(t, g)));
        _mm256_store_ps(now.data(), g);
        for (std::size_t j = 0; j < count; ++j) out[j * n + k] = now[j];
        // Comes after the row is written, so the target itself first shows in the following
        // sample.
        if (next < rests.size() && k + 1 == rests[next]) {
            // The comparison is strict, so a ramp toward 0 never rests here: its reach is 0.
            // Toward 0.5 the reach is 0.00005, so a gain of 0.49996 rests.
            const __m256 near = _mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(g, t), magnitude), reach, _CMP_LT_OQ);
            // Lanes within reach take the target exactly. Their difference is 0 from then on, so
            // later steps leave them there while the other lanes keep moving.
            g = _mm256_blendv_ps(g, t, near);
            ++next;
        }
    }
    _mm256_storeu_ps(gains.data(), g);
}

}  // namespace piano_engine::stream::synth
