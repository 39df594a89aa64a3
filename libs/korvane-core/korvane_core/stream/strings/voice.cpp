#include "korvane_core/stream/strings/voice.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <immintrin.h>
#include <numbers>
#include <utility>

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
double append_oscillators(const pluck::Pluck& pluck, Oscillators& oscs) {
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
    const std::span<const double> re = std::as_const(oscs).re();
    double sum = 0.0;
    for (std::size_t i = start; i < oscs.size(); ++i) sum += std::abs(re[i]);
    const double level = std::max(sum, 1e-12);
    std::size_t kept = start;
    for (std::size_t i = start; i < oscs.size(); ++i) {
        if (std::abs(re[i]) < 1e-6 * level) continue;
        if (kept != i) oscs.copy(i, kept);
        ++kept;
    }
    oscs.truncate(kept);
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
    // Every oscillator's gain key is that of this step's gains: nothing to compute or compare.
    bool gains_kept = false;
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

// Four consecutive doubles in and out of one vector, as raw bytes. (Passed by reference: a vector
// returned by value would change the calling convention between the two builds of the step.)
[[gnu::always_inline]] inline void load(Four& v, const double* p) noexcept {
    std::memcpy(&v, p, sizeof v);
}

[[gnu::always_inline]] inline void store(double* p, const Four& v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

// The arrays of the oscillators' fields, from the first of the four a step takes on.
struct Lanes {
    double* freq;
    double* decay;
    double* re;
    double* im;
    double* angle;
    double* sin;
    double* cos;
    double* gain_key;
    double* gain_step;
    double* c;
    double* s;
};

// Oscillators whose angles a step computes before it turns any of them: the turns' long chains of
// products then come one after another with nothing between to wait for, and the processor works
// on several of them at once.
constexpr std::size_t kStepChunk = 64;

// How far four oscillators turn in a step.
struct Turning {
    Four delta;      // the change of angle: NaN for an oscillator never turned yet
    FourBits moved;  // whether the angle changed at all, bit for bit
};

// The first half of a control step of four oscillators, those at place i of the arrays: their
// angles for the next period (written), how far they turn, and whether each is surely loud enough
// to stay (else `all_loud` is cleared).
template <bool Avx2>
[[gnu::always_inline]] inline void angles_four(const Lanes& o, std::size_t i, const StepCommon& k, Turning& t,
                                               bool& all_loud) noexcept {
    Four freq, re, im, angle;
    load(freq, o.freq + i);
    load(re, o.re + i);
    load(im, o.im + i);
    const FourBits loud = (re * re + im * im) > k.loud;
    all_loud = all_loud && all<Avx2>(loud);
    load(angle, o.angle + i);
    const Four theta = k.pitch * freq * kTwoPi / k.rate;
    t.moved = (FourBits)theta != (FourBits)angle;
    t.delta = theta - angle;
    store(o.angle + i, theta);
}

// The second half: sines and cosines turned by the change of angle, or computed afresh, gains
// kept where their keys match bit for bit, and the rotations.
template <bool Avx2>
[[gnu::always_inline]] inline void turns_four(const Lanes& o, std::size_t i, const StepCommon& k,
                                              const Turning& t) noexcept {
    Four sin, cos, gain_step;
    load(sin, o.sin + i);
    load(cos, o.cos + i);
    load(gain_step, o.gain_step + i);
    const FourBits magnitude = (FourBits)t.delta & 0x7FFFFFFFFFFFFFFF;
    const FourBits small = (Four)magnitude <= kSmallTurn;
    Four turned_sin = sin, turned_cos = cos;
    turn(t.delta, turned_sin, turned_cos);
    const FourBits by_turn = t.moved & small & (k.refresh ? 0 : -1);
    sin = by_turn ? turned_sin : sin;
    cos = by_turn ? turned_cos : cos;
    const FourBits afresh = t.moved & ~by_turn;
    if (any<Avx2>(afresh)) {
        for (int j = 0; j < 4; ++j) {
            if (afresh[j] == 0) continue;
            const double theta = o.angle[i + j];
            sin[j] = std::sin(theta);
            cos[j] = std::cos(theta);
        }
    }
    if (!k.gains_kept) {
        Four freq, decay, gain_key;
        load(freq, o.freq + i);
        load(decay, o.decay + i);
        Four u{}, x{};
        if (k.upper) {
            for (int j = 0; j < 4; ++j) u[j] = upper_of(freq[j], k);
        }
        if (k.bright != 0.0) {
            for (int j = 0; j < 4; ++j) x[j] = bright_of(freq[j], k);
        }
        load(gain_key, o.gain_key + i);
        const Four lambda = k.level_step - (u + (decay + k.damping) + k.slide_damping) / k.rate + x;
        const FourBits regain = (FourBits)lambda != (FourBits)gain_key;
        if (any<Avx2>(regain)) {
            for (int j = 0; j < 4; ++j) {
                if (regain[j] == 0) continue;
                gain_key[j] = lambda[j];
                gain_step[j] = std::exp(lambda[j]);
            }
            store(o.gain_key + i, gain_key);
            store(o.gain_step + i, gain_step);
        }
    }
    store(o.sin + i, sin);
    store(o.cos + i, cos);
    store(o.c + i, gain_step * cos);
    store(o.s + i, gain_step * sin);
}

// One control step of every oscillator of a voice, four at a time; the last one to three go
// through the same lanes beside the padding, copies of the last whose results nobody uses: their
// angles and gains for the next period, kept sines, cosines and exponentials reused where their
// keys match bit for bit, and their rotations. True when every oscillator is surely loud enough to
// stay.
template <bool Avx2>
[[gnu::always_inline]] inline bool step_all(const Lanes& o, std::size_t n, const StepCommon& k) noexcept {
    bool all_loud = true;
    Turning turning[kStepChunk / 4];
    for (std::size_t from = 0; from < n; from += kStepChunk) {
        const std::size_t to = std::min(n, from + kStepChunk);
        for (std::size_t i = from; i < to; i += 4) angles_four<Avx2>(o, i, k, turning[(i - from) / 4], all_loud);
        for (std::size_t i = from; i < to; i += 4) turns_four<Avx2>(o, i, k, turning[(i - from) / 4]);
    }
    return all_loud;
}

__attribute__((target("avx2"))) bool step_all_avx2(const Lanes& o, std::size_t n, const StepCommon& k) noexcept {
    return step_all<true>(o, n, k);
}

bool step_all_portable(const Lanes& o, std::size_t n, const StepCommon& k) noexcept {
    return step_all<false>(o, n, k);
}

Lanes lanes_of(Oscillators& oscs) noexcept {
    using F = Oscillators::Field;
    return {oscs.field(F::kFreq), oscs.field(F::kDecay), oscs.field(F::kRe), oscs.field(F::kIm),
            oscs.field(F::kAngleKey), oscs.field(F::kSin), oscs.field(F::kCos), oscs.field(F::kGainKey),
            oscs.field(F::kGainStep), oscs.field(F::kC), oscs.field(F::kS)};
}

// The square magnitude above which a phasor is surely at least the threshold.
double surely_loud(double threshold) noexcept { return threshold * threshold * (1.0 + 4e-9); }

// Whether an oscillator's phasor magnitude is at least the threshold, deciding on the square
// and taking the root only where the square's rounding could matter.
bool audible(double re, double im, double threshold) noexcept {
    const double m2 = re * re + im * im;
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
    *this = Voice();
    oscs = std::move(kept_oscs);
    oscs.clear();
    key = key_;
    string = string_;
    start(pluck);
}

void Voice::start(const pluck::Pluck& pluck) {
    oscs.reserve(2 * pluck.partials.size());
    level_ref = append_oscillators(pluck, oscs);
    glide = pluck.glide;
    glide_rate = pluck.partials.empty() ? 0.0 : 2.0 * pluck.partials.front().decay;
    release_time = pluck.release;
}

void Voice::add(const pluck::Pluck& pluck) {
    oscs.reserve(oscs.size() + 2 * pluck.partials.size());
    append_oscillators(pluck, oscs);
    gains_current_ = false;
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
    // The lanes after the last oscillator step as copies of it, as whole fours do.
    oscs.pad();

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
    // A gain depends on the oscillator's own decay and on these; where they are the bits of the
    // last step's, every key matches and every gain stays (with the partial-dependent terms
    // off, on both steps).
    const std::array<std::uint64_t, 4> gain_inputs{bits(level_step), bits(damping), bits(slide_damping), bits(rate)};
    const bool plain_gains = !k.upper && k.bright == 0.0;
    k.gains_kept = plain_gains && gains_current_ && gain_inputs == gain_inputs_;
    // The step reads every phasor anyway, so it also tells whether any oscillator may have
    // fallen below the threshold; only then are the silent ones sought and dropped, rotations
    // and all. (A step changes no phasor, so stepping first drops the same ones.)
    const bool all_loud = (avx2 ? step_all_avx2 : step_all_portable)(lanes_of(oscs), oscs.size(), k);
    gains_current_ = plain_gains;
    gain_inputs_ = gain_inputs;
    if (!all_loud) {
        oscs.keep_only([threshold](double re, double im) { return audible(re, im, threshold); }, avx2);
        oscs.pad();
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
    using F = Oscillators::Field;
    double* const re = oscs.field(F::kRe);
    double* const im = oscs.field(F::kIm);
    const double* const c = oscs.field(F::kC);
    const double* const s = oscs.field(F::kS);
    const auto run = avx2 ? bank::run_avx2 : bank::run_portable;
    // The kernels advance the phasors where they lie; a run's last vector reaches into the
    // padding lanes, whose results are not used.
    const auto group = [&](std::size_t from, std::size_t n) {
        if (n > bank::MOST) korvane_base::fatal("string voice oscillator run too long");
        run(re + from, im + from, c + from, s + from, n, out);
    };
    // Sixteen at a time while more than a run's worth is left, then the rest in one run, so that
    // every run but a small voice's has several recurrences to advance side by side.
    std::size_t i = 0;
    for (; count - i > bank::MOST; i += 16) group(i, 16);
    if (i < count) group(i, count - i);
}

}  // namespace korvane_core::stream::strings
