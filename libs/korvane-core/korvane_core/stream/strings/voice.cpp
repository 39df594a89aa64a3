#include "korvane_core/stream/strings/voice.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <immintrin.h>
#include <numbers>

#include "korvane_base/fatal.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_base/simd.hpp"
#include "korvane_core/stream/oscs.hpp"

namespace korvane_core::stream::strings {

namespace bank = korvane_core::stream::oscs;

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kLn10 = std::numbers::ln10;
constexpr std::uint64_t kPeriod = 32;  // samples between control steps

std::uint64_t bits(double x) noexcept { return std::bit_cast<std::uint64_t>(x); }

// The oscillators' jitter: a hash of the string's seed and the partial's 12 Hz bucket, so
// neighbouring partials of one string share their individuality.
std::uint64_t jitter_hash(std::uint64_t seed, double freq) noexcept {
    const std::uint64_t s = (seed + 1) * 0xc2b2ae3d27d4eb4fULL;
    const auto bucket = korvane_base::saturating_cast<std::uint64_t>(freq / 12.0);
    return (bucket * 0x9e3779b97f4a7c15ULL) ^ s;
}

double uniform_of(std::uint64_t x) noexcept {
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 29;
    return static_cast<double>(x >> 11) * 0x1.0p-53;
}

// Appends two oscillators for every partial of the pluck, drops those of them below a millionth
// of their summed amplitude, and returns that sum (at least 1e-12).
double append_oscillators(const pluck::Pluck& pluck, std::vector<Osc>& oscs) {
    const std::size_t start = oscs.size();
    const double life = pluck.life;
    const double freq_spread = life > 0.0 ? 0.6 * std::pow(life, 1.263) : 0.0;
    const double decay_spread = life > 0.0 ? 0.4 * std::pow(life, 0.415) : 0.0;
    for (std::size_t k = 0; k < pluck.partials.size(); ++k) {
        const auto& p = pluck.partials[k];
        Osc first, second;
        first.freq = p.freq;
        if (life > 0.0) {
            const std::uint64_t h = jitter_hash(pluck.seed, p.freq);
            first.decay = p.decay * (1.0 + decay_spread * (2.0 * uniform_of(h ^ 0x2caccf633c6ef3f2ULL) - 1.0));
            // The fundamental's twin wanders less, the less so the higher it is.
            const double wobble = k == 0 ? 4.0 * life * freq_spread * std::min(330.0 / p.freq, 1.0) : 4.0 * life;
            second.freq = p.freq * pluck.twin_ratio + (2.0 * uniform_of(h ^ 0x165667b19e3779f9ULL) - 1.0) * wobble;
            second.decay = p.decay * pluck.twin_decay *
                           (1.0 + decay_spread * (2.0 * uniform_of(h ^ 0x43033714daa66debULL) - 1.0));
        } else {
            first.decay = p.decay;
            second.freq = p.freq * pluck.twin_ratio;
            second.decay = p.decay * pluck.twin_decay;
        }
        first.re = p.amp * (1.0 - pluck.twin_share);
        second.re = p.amp * pluck.twin_share;
        oscs.push_back(first);
        oscs.push_back(second);
    }
    double sum = 0.0;
    for (std::size_t i = start; i < oscs.size(); ++i) sum += std::abs(oscs[i].re);
    const double level = std::max(sum, 1e-12);
    const auto silent = [&](const Osc& o) { return std::abs(o.re) < 1e-6 * level; };
    oscs.erase(std::remove_if(oscs.begin() + static_cast<std::ptrdiff_t>(start), oscs.end(), silent), oscs.end());
    return level;
}

// The glide, the drift and every gesture move all angles of a voice a little at each control step.
// A small change of angle turns the kept sine and cosine by it, on short series, rather than
// computing both afresh: the series below is exact to a double's precision for turns up to
// kSmallTurn (its first omitted terms are under 1e-17).
constexpr double kSmallTurn = 0.0625;
constexpr std::uint64_t kRefreshPeriod = 128 * kPeriod;

// Four oscillators side by side: the control step reads and computes each of their fields as one
// vector, so its arithmetic runs four lanes at a time where the processor has them. Every lane
// does the operations of the single oscillator, in the same order, never fused: the portable and
// AVX2 builds of it give the same bits. A cast between the two types keeps the bits.
using Four = double __attribute__((vector_size(32)));
using FourBits = std::int64_t __attribute__((vector_size(32)));

// What one control step applies alike to every oscillator of the voice.
struct StepCommon {
    double pitch = 1.0;
    double rate = 48000.0;
    double damping = 0.0;
    double slide_damping = 0.0;
    double level_step = 0.0;
    double bright = 0.0;
    double upper_damping = 0.0;
    double key_freq = 0.0;
    bool refresh = false;
    bool upper = false;
    // A phasor's square magnitude above which an oscillator surely stays (see `audible`).
    double loud = 0.0;
};

// The turn of (sin, cos) by the angle d, for one oscillator or four.
template <class T>
[[gnu::always_inline]] inline void turn(const T& d, T& sin, T& cos) noexcept {
    const T d2 = d * d;
    const T sin_d =
        d * (1.0 - d2 * (1.0 / 6.0) * (1.0 - d2 * (1.0 / 20.0) * (1.0 - d2 * (1.0 / 42.0) * (1.0 - d2 * (1.0 / 72.0)))));
    const T cos_d =
        1.0 - d2 * 0.5 * (1.0 - d2 * (1.0 / 12.0) * (1.0 - d2 * (1.0 / 30.0) * (1.0 - d2 * (1.0 / 56.0))));
    const T s = sin * cos_d + cos * sin_d;
    const T c = cos * cos_d - sin * sin_d;
    sin = s;
    cos = c;
}

// The extra damping of a partial above the note's own, fading out far from 400 Hz.
double upper_of(double freq, const StepCommon& k) noexcept {
    double u = k.upper_damping * std::clamp((freq / k.key_freq - 1.0) / 0.3, 0.0, 1.0);
    const double a = std::abs(std::log2(freq / 400.0));
    if (a > 1.0) u *= std::max(0.0, 1.0 - 2.0 * (a - 1.0));
    return u;
}

// The brightening of a partial by a moving bend, strongest around 2 kHz.
double bright_of(double freq, const StepCommon& k) noexcept {
    const double a = std::abs(std::log2(freq / 2000.0));
    return a <= 1.0 ? k.bright : k.bright * std::max(0.0, 1.0 - 2.0 * (a - 1.0));
}

// Whether any lane of a mask is set, and whether all are. The AVX2 step asks the processor in one
// test instead of taking the four lanes out one by one; either gives the same answer.
__attribute__((target("avx2"))) inline bool any_avx2(const FourBits& m) noexcept {
    const auto v = reinterpret_cast<__m256i>(m);
    return _mm256_testz_si256(v, v) == 0;
}

__attribute__((target("avx2"))) inline bool all_avx2(const FourBits& m) noexcept {
    return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) == 0xF;
}

template <bool Avx2>
[[gnu::always_inline]] inline bool any(const FourBits& m) noexcept {
    if constexpr (Avx2) {
        return any_avx2(m);
    } else {
        return (m[0] | m[1] | m[2] | m[3]) != 0;
    }
}

template <bool Avx2>
[[gnu::always_inline]] inline bool all(const FourBits& m) noexcept {
    if constexpr (Avx2) {
        return all_avx2(m);
    } else {
        return (m[0] & m[1] & m[2] & m[3]) != 0;
    }
}

// Four consecutive doubles in and out of one vector, as raw bytes: the four may be fields of one
// record or two records side by side. (Passed by reference: a vector returned by value would
// change the calling convention between the two builds of the step.)
[[gnu::always_inline]] inline void load(Four& v, const void* p) noexcept {
    std::memcpy(&v, p, sizeof v);
}

[[gnu::always_inline]] inline void store(void* p, const Four& v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

// The four fields of an oscillator from the one at `offset` on.
[[gnu::always_inline]] inline std::byte* fields(Osc& o, std::size_t offset) noexcept {
    return reinterpret_cast<std::byte*>(&o) + offset;
}

[[gnu::always_inline]] inline const std::byte* fields(const Osc& o, std::size_t offset) noexcept {
    return reinterpret_cast<const std::byte*>(&o) + offset;
}

// Four rows of four doubles become four columns (and back): the same field of four oscillators
// read or written as whole vectors instead of lane by lane, which would cost a load or store for
// every lane.
[[gnu::always_inline]] inline void transpose(Four& a, Four& b, Four& c, Four& d) noexcept {
    const Four t0 = __builtin_shuffle(a, b, FourBits{0, 4, 2, 6});  // a0 b0 a2 b2
    const Four t1 = __builtin_shuffle(a, b, FourBits{1, 5, 3, 7});  // a1 b1 a3 b3
    const Four t2 = __builtin_shuffle(c, d, FourBits{0, 4, 2, 6});
    const Four t3 = __builtin_shuffle(c, d, FourBits{1, 5, 3, 7});
    a = __builtin_shuffle(t0, t2, FourBits{0, 1, 4, 5});
    b = __builtin_shuffle(t1, t3, FourBits{0, 1, 4, 5});
    c = __builtin_shuffle(t0, t2, FourBits{2, 3, 6, 7});
    d = __builtin_shuffle(t1, t3, FourBits{2, 3, 6, 7});
}

// The record's fields in the order the control step reads and writes them four at a time.
static_assert(offsetof(Osc, decay) == offsetof(Osc, freq) + sizeof(double) &&
              offsetof(Osc, re) == offsetof(Osc, freq) + 2 * sizeof(double) &&
              offsetof(Osc, im) == offsetof(Osc, freq) + 3 * sizeof(double));
static_assert(offsetof(Osc, sin) == offsetof(Osc, angle_key) + sizeof(double) &&
              offsetof(Osc, cos) == offsetof(Osc, angle_key) + 2 * sizeof(double) &&
              offsetof(Osc, gain_key) == offsetof(Osc, angle_key) + 3 * sizeof(double));
static_assert(sizeof(Rotation) == 2 * sizeof(double) && offsetof(Rotation, s) == sizeof(double));

// One control step of four oscillators: their angles and gains for the next period, kept sines,
// cosines and exponentials reused where their keys match bit for bit, and their rotations.
// Also clears `all_loud` unless each of the four is surely loud enough to stay.
template <bool Avx2>
[[gnu::always_inline]] inline void step_four(Osc* o, Rotation* r, const StepCommon& k, bool& all_loud) noexcept {
    Four freq, decay, re, im, angle, sin, cos, gain_key;
    constexpr std::size_t kMotion = offsetof(Osc, freq), kKeys = offsetof(Osc, angle_key);
    load(freq, fields(o[0], kMotion));
    load(decay, fields(o[1], kMotion));
    load(re, fields(o[2], kMotion));
    load(im, fields(o[3], kMotion));
    transpose(freq, decay, re, im);
    const FourBits loud = (re * re + im * im) > k.loud;
    all_loud = all_loud && all<Avx2>(loud);
    load(angle, fields(o[0], kKeys));
    load(sin, fields(o[1], kKeys));
    load(cos, fields(o[2], kKeys));
    load(gain_key, fields(o[3], kKeys));
    transpose(angle, sin, cos, gain_key);
    Four gain_step{o[0].gain_step, o[1].gain_step, o[2].gain_step, o[3].gain_step};
    const Four theta = k.pitch * freq * kTwoPi / k.rate;
    const FourBits moved = (FourBits)theta != (FourBits)angle;
    if (any<Avx2>(moved)) {
        const Four delta = theta - angle;  // NaN for an oscillator never turned yet
        const FourBits magnitude = (FourBits)delta & 0x7FFFFFFFFFFFFFFF;
        const FourBits small = (Four)magnitude <= kSmallTurn;
        Four turned_sin = sin, turned_cos = cos;
        turn(delta, turned_sin, turned_cos);
        const FourBits by_turn = moved & small & (k.refresh ? 0 : -1);
        sin = by_turn ? turned_sin : sin;
        cos = by_turn ? turned_cos : cos;
        const FourBits afresh = moved & ~by_turn;
        if (any<Avx2>(afresh)) {
            for (int j = 0; j < 4; ++j) {
                if (afresh[j] == 0) continue;
                sin[j] = std::sin(theta[j]);
                cos[j] = std::cos(theta[j]);
            }
        }
        angle = theta;
    }
    Four u{}, x{};
    if (k.upper) {
        for (int j = 0; j < 4; ++j) u[j] = upper_of(freq[j], k);
    }
    if (k.bright != 0.0) {
        for (int j = 0; j < 4; ++j) x[j] = bright_of(freq[j], k);
    }
    const Four lambda = k.level_step - (u + (decay + k.damping) + k.slide_damping) / k.rate + x;
    const FourBits regain = (FourBits)lambda != (FourBits)gain_key;
    if (any<Avx2>(regain)) {
        for (int j = 0; j < 4; ++j) {
            if (regain[j] == 0) continue;
            gain_key[j] = lambda[j];
            gain_step[j] = std::exp(lambda[j]);
            o[j].gain_step = gain_step[j];
        }
    }
    const Four c = gain_step * cos, s = gain_step * sin;
    transpose(angle, sin, cos, gain_key);
    store(fields(o[0], kKeys), angle);
    store(fields(o[1], kKeys), sin);
    store(fields(o[2], kKeys), cos);
    store(fields(o[3], kKeys), gain_key);
    const Four first_two = __builtin_shuffle(c, s, FourBits{0, 4, 1, 5});  // c0 s0 c1 s1
    const Four last_two = __builtin_shuffle(c, s, FourBits{2, 6, 3, 7});
    store(r, first_two);
    store(r + 2, last_two);
}

// The phasors and rotations of four oscillators, as the oscillator kernels take them.
[[gnu::always_inline]] inline void gather_four(const Osc* o0, const Osc* o1, const Osc* o2, const Osc* o3,
                                               const Rotation* r0, const Rotation* r1, const Rotation* r2,
                                               const Rotation* r3, double* re, double* im, double* c,
                                               double* s) noexcept {
    constexpr std::size_t kPhasor = offsetof(Osc, re);
    static_assert(offsetof(Osc, im) == kPhasor + sizeof(double) && kPhasor + 4 * sizeof(double) <= sizeof(Osc));
    Four a, b, x, y;
    load(a, fields(*o0, kPhasor));
    load(b, fields(*o1, kPhasor));
    load(x, fields(*o2, kPhasor));
    load(y, fields(*o3, kPhasor));
    transpose(a, b, x, y);
    store(re, a);
    store(im, b);
    // Two rotations a vector: (c, s) of the first two, then of the last two.
    using Two = double __attribute__((vector_size(16)));
    Two p0, p1, p2, p3;
    std::memcpy(&p0, r0, sizeof p0);
    std::memcpy(&p1, r1, sizeof p1);
    std::memcpy(&p2, r2, sizeof p2);
    std::memcpy(&p3, r3, sizeof p3);
    const Four first_two = __builtin_shufflevector(p0, p1, 0, 1, 2, 3);  // c0 s0 c1 s1
    const Four last_two = __builtin_shufflevector(p2, p3, 0, 1, 2, 3);   // c2 s2 c3 s3
    const Four cs = __builtin_shuffle(first_two, last_two, FourBits{0, 2, 4, 6});
    const Four ss = __builtin_shuffle(first_two, last_two, FourBits{1, 3, 5, 7});
    store(c, cs);
    store(s, ss);
}

// The n oscillators of a run, as vectors: quads as they lie, the last n % 4 in the lanes of one
// more vector beside copies of the last of them (whose results are dropped).
[[gnu::always_inline]] inline void gather_run(const Osc* o, const Rotation* r, std::size_t n, double* re,
                                              double* im, double* c, double* s) noexcept {
    std::size_t j = 0;
    for (; n - j >= 4; j += 4)
        gather_four(o + j, o + j + 1, o + j + 2, o + j + 3, r + j, r + j + 1, r + j + 2, r + j + 3, re + j, im + j,
                    c + j, s + j);
    if (j == n) return;
    const std::size_t last = n - 1;
    const std::size_t k1 = std::min(j + 1, last), k2 = std::min(j + 2, last), k3 = std::min(j + 3, last);
    gather_four(o + j, o + k1, o + k2, o + k3, r + j, r + k1, r + k2, r + k3, re + j, im + j, c + j, s + j);
}

// Every oscillator of a voice, four at a time; the last one to three go through the same lanes
// beside copies of themselves, which are then dropped. True when every oscillator is surely loud
// enough to stay.
template <bool Avx2>
[[gnu::always_inline]] inline bool step_all(Osc* o, Rotation* r, std::size_t n, const StepCommon& k) noexcept {
    bool all_loud = true;
    std::size_t i = 0;
    for (; n - i >= 4; i += 4) step_four<Avx2>(o + i, r + i, k, all_loud);
    if (i == n) return all_loud;
    Osc lanes[4];
    Rotation turns[4];
    for (std::size_t j = 0; j < 4; ++j) lanes[j] = o[std::min(i + j, n - 1)];
    step_four<Avx2>(lanes, turns, k, all_loud);
    for (std::size_t j = 0; i + j < n; ++j) {
        o[i + j] = lanes[j];
        r[i + j] = turns[j];
    }
    return all_loud;
}

__attribute__((target("avx2"))) bool step_all_avx2(Osc* o, Rotation* r, std::size_t n, const StepCommon& k) noexcept {
    return step_all<true>(o, r, n, k);
}

bool step_all_portable(Osc* o, Rotation* r, std::size_t n, const StepCommon& k) noexcept {
    return step_all<false>(o, r, n, k);
}

__attribute__((target("avx2"))) void gather_run_avx2(const Osc* o, const Rotation* r, std::size_t n, double* re,
                                                     double* im, double* c, double* s) noexcept {
    gather_run(o, r, n, re, im, c, s);
}

void gather_run_portable(const Osc* o, const Rotation* r, std::size_t n, double* re, double* im, double* c,
                         double* s) noexcept {
    gather_run(o, r, n, re, im, c, s);
}

// The square magnitude above which a phasor is surely at least the threshold.
double surely_loud(double threshold) noexcept { return threshold * threshold * (1.0 + 4e-9); }

// Whether an oscillator's phasor magnitude is at least the threshold, deciding on the square
// and taking the root only where the square's rounding could matter.
bool audible(const Osc& o, double threshold) noexcept {
    const double m2 = o.re * o.re + o.im * o.im;
    const double t2 = threshold * threshold;
    if (m2 > surely_loud(threshold)) return true;
    if (m2 < t2 * (1.0 - 4e-9)) return false;
    return std::sqrt(m2) >= threshold;
}

}  // namespace

Voice::Voice(std::uint8_t key_, std::size_t string_, const pluck::Pluck& pluck) : key(key_), string(string_) {
    start(pluck);
}

void Voice::assign(std::uint8_t key_, std::size_t string_, const pluck::Pluck& pluck) {
    auto kept_oscs = std::move(oscs);
    auto kept_rotations = std::move(rotations);
    *this = Voice();
    oscs = std::move(kept_oscs);
    rotations = std::move(kept_rotations);
    oscs.clear();
    rotations.clear();
    key = key_;
    string = string_;
    start(pluck);
}

void Voice::start(const pluck::Pluck& pluck) {
    oscs.reserve(2 * pluck.partials.size());
    rotations.reserve(2 * pluck.partials.size());
    level_ref = append_oscillators(pluck, oscs);
    glide = pluck.glide;
    glide_rate = pluck.partials.empty() ? 0.0 : 2.0 * pluck.partials.front().decay;
    release_time = pluck.release;
}

void Voice::add(const pluck::Pluck& pluck) {
    oscs.reserve(oscs.size() + 2 * pluck.partials.size());
    append_oscillators(pluck, oscs);
    rotations.reserve(oscs.size());
    recompute = true;
}

void Voice::render_whole(std::span<double> out, double rate) {
    const bool avx2 = korvane_base::simd::has_avx2();
    std::size_t done = 0;
    while (done < out.size()) {
        if (age % kPeriod == 0 || recompute) control_step(rate, avx2);
        const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, kPeriod - age % kPeriod));
        run_bank(out.subspan(done, len), avx2);
        age += len;
        done += len;
    }
}

void Voice::walk(double dt) noexcept {
    const double sigma = wander;
    const auto fast = [&](double& x) { x = x - 4.0 * x * dt + std::sqrt(8.0 * dt) * sigma * rng.gaussian(); };
    const double t = drift_time;
    const auto slow = [&](double& x) { x = x - x * dt / t + std::sqrt(2.0 * dt / t) * sigma * rng.gaussian(); };
    fast(vibrato_wander[0]);
    fast(vibrato_wander[1]);
    fast(wobble_wander);
    slow(drift_wander);
    if (level_wander_db > 0.0) {
        slow(level_walk);
        level_smooth = level_smooth + std::min(2.0 * dt / t, 1.0) * (level_walk - level_smooth);
    }
}

void Voice::control_step(double rate, bool avx2) {
    recompute = false;
    const double dt = static_cast<double>(kPeriod) / rate;
    const double t = static_cast<double>(age) / rate;

    // A released note that neither bends nor shakes holds still: its walks freeze.
    if (wander > 0.0 && !(released && vibrato_depth <= 0.0 && bend_target == 0.0)) walk(dt);

    bool follower_active = true;
    if (bend_hold > 0) {
        follower_active = bend_hold <= kPeriod;
        bend_hold = bend_hold > kPeriod ? bend_hold - kPeriod : 0;
    } else {
        const double w = bend_omega;
        bend_speed += ((bend_target - bend) * w * w - 2.0 * bend_damping * w * bend_speed) * dt;
        bend += bend_speed * dt;
    }
    if (bend_at != 0 && age >= bend_at) {
        bend_target = bend_then;
        bend_at = 0;
    }
    if (release_at != 0 && age >= release_at) {
        release_at = 0;
        released = true;
        held = false;
        const double rate_60db = 6.907 / std::max(release_time, 0.001);
        if (!std::isnan(rate_60db)) damping = std::max(damping, rate_60db);
    }

    // The string under a bending finger wobbles with the bend's size.
    const double wobble = follower_active ? std::abs(bend) * wobble_wander * 4.2 / 110.0 : 0.0;

    double vibrato = 0.0;
    if (vibrato_depth > 0.0) {
        double v = std::clamp((t - vibrato_delay) / vibrato_fade, 0.0, 1.0);
        if (vibrato_smooth) v = (3.0 - 2.0 * v) * v * v;
        // One-sided: a finger pushing the string only raises the pitch.
        vibrato = vibrato_depth * std::clamp(1.0 + 0.32 * vibrato_wander[1], 0.2, 1.8) * vibrato_scale * v * 0.5 *
                  (1.0 - std::cos(kTwoPi * vibrato_phase));
        if (t >= vibrato_delay)
            vibrato_phase += std::clamp(1.0 + 0.27 * vibrato_wander[0], 0.4, 1.6) * vibrato_rate * dt;
    }

    double dip = 0.0;
    if (dip_depth > 0.0 && age >= dip_start) {
        dip = dip_depth * std::min(1.0, 4.0 * static_cast<double>(age - dip_start) / rate) * 0.5 *
              (1.0 - std::cos(kTwoPi * dip_phase));
        dip_phase += vibrato_rate * dip_ratio * dt;
    }

    double slide = 0.0, slide_damping = 0.0;
    if (slide_elapsed < slide_length) {
        const double x = static_cast<double>(slide_elapsed) / static_cast<double>(slide_length);
        // Fret by fret along a smoothstep: whole semitones only.
        slide = 100.0 * std::round(slide_from * (1.0 - (3.0 - 2.0 * x) * x * x));
        slide_damping = 2.3;
    }
    slide_elapsed += kPeriod;

    const double cents = drift_cents * drift_wander + wobble + vibrato - dip + bend + slide;
    const double exponent = cents / 1200.0;
    if (bits(exponent) != pitch_key_) {
        pitch_key_ = bits(exponent);
        pitch_factor_ = std::exp2(exponent);
    }

    // A bent or shaken string sounds a little softer; the level walk breathes around it.
    const double level = -0.005 * bend - 0.035 * (vibrato - dip) + level_wander_db * level_smooth * 1.224744871391589;
    const double level_step =
        level != last_level_db ? (level - last_level_db) * kLn10 / 20.0 / static_cast<double>(kPeriod) : 0.0;
    last_level_db = level;
    // A moving bend brightens the partials around 2 kHz.
    const double bright =
        bend != last_bend ? (bend - last_bend) * 0.005 * kLn10 / 20.0 / static_cast<double>(kPeriod) : 0.0;
    last_bend = bend;

    const double threshold = 1e-6 * level_ref;
    rotations.resize(oscs.size());  // within the reserve: no allocation

    StepCommon k;
    k.pitch = pitch_factor_ * (1.0 + glide);
    k.rate = rate;
    k.damping = damping;
    k.slide_damping = slide_damping;
    k.level_step = level_step;
    k.bright = bright;
    // Turned angles drift by an ulp or so a step; every 128 steps they are computed afresh.
    k.refresh = age % kRefreshPeriod == 0;
    k.upper = upper_damping > 0.0 && static_cast<double>(age) >= 0.1 * rate;
    k.upper_damping = upper_damping;
    k.key_freq = k.upper ? 440.0 * std::exp2((key - 69) / 12.0) : 0.0;
    k.loud = surely_loud(threshold);
    // The step reads every phasor anyway, so it also tells whether any oscillator may have
    // fallen below the threshold; only then are the silent ones sought and dropped, rotations
    // and all. (A step changes no phasor, so stepping first drops the same ones.)
    const bool all_loud = (avx2 ? step_all_avx2 : step_all_portable)(oscs.data(), rotations.data(), oscs.size(), k);
    if (!all_loud) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < oscs.size(); ++i) {
            if (!audible(oscs[i], threshold)) continue;
            oscs[kept] = oscs[i];
            rotations[kept] = rotations[i];
            ++kept;
        }
        oscs.resize(kept);
        rotations.resize(kept);
    }

    // The pitch excess falls with the square of the first partial's envelope.
    const double glide_exponent = -static_cast<double>(kPeriod) * glide_rate / rate;
    if (bits(glide_exponent) != glide_key_) {
        glide_key_ = bits(glide_exponent);
        glide_step_ = std::exp(glide_exponent);
    }
    glide *= glide_step_;
}

void Voice::run_bank(std::span<double> out, bool avx2) noexcept {
    const std::size_t count = oscs.size();
    if (rotations.size() != count) korvane_base::fatal("string voice oscillators changed without a control step");
    alignas(32) double re[bank::ROOM], im[bank::ROOM], c[bank::ROOM], s[bank::ROOM];
    const auto run = avx2 ? bank::run_avx2 : bank::run_portable;
    const auto gather = avx2 ? gather_run_avx2 : gather_run_portable;
    // Whole vectors in and out: the kernels read these arrays as vectors, and a vector read of
    // values just written one by one waits for the writes to reach the cache.
    const auto group = [&](std::size_t from, std::size_t n) {
        if (n > bank::MOST) korvane_base::fatal("string voice oscillator run too long");
        Osc* const o = oscs.data() + from;
        gather(o, rotations.data() + from, n, re, im, c, s);
        run(re, im, c, s, n, out);
        for (std::size_t j = 0; j < n; ++j) {
            o[j].re = re[j];
            o[j].im = im[j];
        }
    };
    // Sixteen at a time while more than a run's worth is left, then the rest in one run, so that
    // every run but a small voice's has several recurrences to advance side by side.
    std::size_t i = 0;
    for (; count - i > bank::MOST; i += 16) group(i, 16);
    if (i < count) group(i, count - i);
}

}  // namespace korvane_core::stream::strings
