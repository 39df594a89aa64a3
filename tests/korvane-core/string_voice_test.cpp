/*
 * Checks Voice, a plucked string made of decaying oscillators, without an engine around it.
 * pluck_of builds a small pluck with known numbers, a test sets gesture fields on the voice, and
 * render moves it on. Results are compared with a closed formula, with a second voice, or with the
 * state kept in the oscillators. Pitch, damping and random walks change in control steps every 32
 * samples of the voice's age, so many lengths here are multiples of 32 or cross a step on purpose.
 * Several tests compare bits, since neither the block sizes nor the code path may change the
 * result.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <set>
#include <vector>

#include "korvane_base/simd.hpp"
#include "korvane_base/splitmix.hpp"
#include "korvane_core/pluck/pluck.hpp"
#include "korvane_core/pluck/setup.hpp"
#include "korvane_core/stream/strings/voice.hpp"
#include "support/alloc_counter.hpp"
#include "support/knobs.hpp"

using korvane_core::pluck::Partial;
using korvane_core::pluck::Pluck;
using korvane_core::stream::strings::kNoKey;
using korvane_core::stream::strings::Osc;
using korvane_core::stream::strings::Voice;

namespace {

constexpr double kRate = 48000;
constexpr double kTwoPi = 2 * std::numbers::pi;

// A twin is a second oscillator at 1.002 times the frequency and 3 times the decay of its partial,
// and twin_share is the part of the amplitude it takes. Expected values in the tests repeat these
// constants, so change both together.
Pluck pluck_of(std::vector<Partial> partials, double twin_share = 0.0, double life = 0.0, std::uint64_t seed = 0) {
    Pluck p;
    p.partials = std::move(partials);
    p.twin_share = twin_share;
    p.twin_ratio = 1.002;
    p.twin_decay = 3.0;
    p.release = 0.15;
    p.life = life;
    p.seed = seed;
    return p;
}

// Renders the next n samples into a fresh zeroed buffer. The voice keeps its age and phases, so
// calls in a row give one continuous sound.
std::vector<double> render(Voice& v, std::size_t n) {
    std::vector<double> out(n, 0.0);
    v.render_whole(out, kRate);
    return out;
}

// Stricter than ==: 0.0 and -0.0 count as different, while a NaN matches a NaN with the same bits.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

bool same_osc(const Osc& a, const Osc& b) { return std::memcmp(&a, &b, sizeof(Osc)) == 0; }

// The first `count` oscillators of a and b hold the same bits.
bool same_first(const Voice& a, const Voice& b, std::size_t count) {
    if (a.oscs.size() < count || b.oscs.size() < count) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (!same_osc(a.oscs[i], b.oscs[i])) return false;
    return true;
}

bool same_oscs(const Voice& a, const Voice& b) { return a.oscs.size() == b.oscs.size() && same_first(a, b, a.oscs.size()); }

// The pitch of the voice's first oscillator in cents, read back from the angle of its last
// control step (the glide, which also scales that angle, is 0 in these tests).
double cents_now(const Voice& v) {
    // An angle is 2π × pitch / rate per sample, so dividing by the constants and the oscillator's
    // own frequency leaves the pitch ratio; 2^(1/12) reads as 100 cents. The voice must have
    // rendered at least one sample, since a new oscillator's angle_key is still kNoKey.
    const Osc o = v.oscs.front();
    return 1200 * std::log2(o.angle_key * kRate / (kTwoPi * o.freq) / (1 + v.glide));
}

}  // namespace

// Without gestures every oscillator is a decaying sine that starts at zero phase:
// amp × e^(−d (t + 1) / rate) × sin(2π f (t + 1) / rate), summed.
TEST(StringVoice, RendersTheSumOfDecayingSines) {
    std::vector<Partial> partials;
    for (int k = 1; k <= 7; ++k) partials.push_back({110.0 * k, 1.0 / k, 2.0 + k});
    const auto pluck = pluck_of(partials, 0.3);  // 14 oscillators: a group of 8, one of 4, two single
    for (bool portable : {false, true}) {
        korvane_base::simd::force_portable(portable);
        Voice v(45, 0, pluck);
        ASSERT_EQ(v.oscs.size(), 14u);
        const auto out = render(v, 3000);
        // The switch outlives this test, so it is set back once the rendering is done.
        korvane_base::simd::force_portable(false);
        double worst = 0;
        for (std::size_t t = 0; t < out.size(); ++t) {
            double expected = 0;
            const double n = static_cast<double>(t + 1);
            for (const auto& p : partials) {
                // With a twin share of 0.3 the first oscillator keeps 0.7 of the amplitude, and
                // the twin on the next line gets the rest.
                expected += 0.7 * p.amp * std::exp(-p.decay * n / kRate) * std::sin(kTwoPi * p.freq * n / kRate);
                expected += 0.3 * p.amp * std::exp(-3 * p.decay * n / kRate) * std::sin(kTwoPi * 1.002 * p.freq * n / kRate);
            }
            worst = std::max(worst, std::abs(out[t] - expected));
        }
        EXPECT_LT(worst, 1e-10) << portable;
    }
}

TEST(StringVoice, ControlStepsFollowTheVoiceAgeNotTheCallerBlocks) {
    const auto pluck = pluck_of({{196, 1, 3}, {392, 0.5, 5}, {588, 0.3, 8}}, 0.35, 1, 4);
    Voice whole(55, 2, pluck), split(55, 2, pluck);
    // Wander draws random numbers at each control step, so one step too many, or one at another
    // age, would make the two voices differ.
    for (Voice* v : {&whole, &split}) {
        v->vibrato_depth = 40;
        v->wander = 0.5;
        v->bend_target = 100;
    }
    // This render has two steps, at ages 0 and 32. The split voice stops at age 20, inside the
    // first period, and its second call must run 12 samples before it takes the step at 32.
    const auto one = render(whole, 64);
    auto two = render(split, 20);
    const auto rest = render(split, 44);
    two.insert(two.end(), rest.begin(), rest.end());
    EXPECT_TRUE(same_bits(one, two));
    EXPECT_TRUE(same_oscs(whole, split));

    // Nothing to render: nothing happens, not even a control step.
    Voice idle(55, 2, pluck);
    std::vector<double> none;
    idle.render_whole(none, kRate);
    EXPECT_EQ(idle.age, 0u);
    // Comparing bits also works for a marker that is a NaN, where == would fail.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(idle.oscs.front().angle_key), std::bit_cast<std::uint64_t>(kNoKey));
}

TEST(StringVoice, CreationTwinsAndJitter) {
    // 100 / 12 and 101 / 12 both fall in bucket 8 and 700 / 12 in bucket 58, so with jitter the
    // first two partials share a random factor and the third has its own.
    const std::vector<Partial> partials = {{100, 1, 2}, {101, 0.5, 3}, {700, 0.25, 9}};
    // Life 0: exact twins, whatever the seed.
    for (std::uint64_t seed : {0u, 5u, 99u}) {
        Voice v(40, 0, pluck_of(partials, 0.4, 0.0, seed));
        ASSERT_EQ(v.oscs.size(), 6u);
        // Oscillators lie in pairs: partial k at 2k, its twin at 2k + 1.
        for (std::size_t k = 0; k < partials.size(); ++k) {
            EXPECT_EQ(v.oscs[2 * k].freq, partials[k].freq);
            EXPECT_EQ(v.oscs[2 * k].decay, partials[k].decay);
            EXPECT_EQ(v.oscs[2 * k + 1].freq, partials[k].freq * 1.002);
            EXPECT_EQ(v.oscs[2 * k + 1].decay, partials[k].decay * 3.0);
            // A phasor starts on the real axis with its share of the amplitude. The sine is its
            // imaginary part, so the sound begins at zero.
            EXPECT_EQ(v.oscs[2 * k].re, partials[k].amp * 0.6);
            EXPECT_EQ(v.oscs[2 * k + 1].re, partials[k].amp * 0.4);
            EXPECT_EQ(v.oscs[2 * k].im, 0.0);
        }
        // The sum of the partials' amplitudes: 1 + 0.5 + 0.25.
        EXPECT_EQ(v.level_ref, 1.75);
        EXPECT_EQ(v.glide_rate, 4.0);
        EXPECT_EQ(v.release_time, 0.15);
    }
    // Life 1: the seed matters, and partials in one 12 Hz bucket (100 and 101 Hz) share it.
    const Voice a(40, 0, pluck_of(partials, 0.4, 1.0, 1)), b(40, 0, pluck_of(partials, 0.4, 1.0, 2));
    EXPECT_NE(a.oscs[0].decay, b.oscs[0].decay);
    // Dividing by each partial's own decay leaves just the random factor.
    EXPECT_NEAR(a.oscs[0].decay / 2, a.oscs[2].decay / 3, 1e-15);
    EXPECT_NE(a.oscs[0].decay / 2, a.oscs[4].decay / 9);

    // Twin share 0 leaves only the first oscillators, 1 only the twins.
    const Voice first_only(40, 0, pluck_of(partials, 0.0));
    const Voice twins_only(40, 0, pluck_of(partials, 1.0));
    ASSERT_EQ(first_only.oscs.size(), 3u);
    ASSERT_EQ(twins_only.oscs.size(), 3u);
    // Dropped oscillators leave no gaps, so partial k sits at k here and not at 2k.
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(first_only.oscs[k].freq, partials[k].freq);
        EXPECT_EQ(twins_only.oscs[k].freq, partials[k].freq * 1.002);
    }

    // An empty pluck: no oscillators, silence.
    Voice empty(40, 0, pluck_of({}));
    // The amplitudes sum to 0, and the reference stops at this small floor instead.
    EXPECT_EQ(empty.level_ref, 1e-12);
    EXPECT_EQ(empty.glide_rate, 0.0);
    const auto out = render(empty, 100);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double x) { return x == 0.0; }));
}

TEST(StringVoice, VibratoOnlyRaisesThePitchAndFadesInAfterItsDelay) {
    Voice v(57, 0, pluck_of({{220, 1, 0.1}}));
    v.glide = 0;
    v.vibrato_depth = 50;
    v.vibrato_delay = 0.4;
    v.vibrato_fade = 0.8;
    double full_peak = 0, fading_peak = 0;
    for (std::size_t step = 0; step * 32 < 1.6 * kRate; ++step) {
        // The age before rendering is the time of the control step that the next call runs first,
        // and cents_now reads back that same step.
        const double t = static_cast<double>(v.age) / kRate;
        render(v, 32);
        const double c = cents_now(v);
        EXPECT_GE(c, -1e-9) << t;
        if (t <= 0.4) {
            EXPECT_NEAR(c, 0.0, 1e-9) << t;
        }
        // The fade runs from 0.4 s to 1.2 s. By 1.0 s it has reached 0.6 / 0.8 = 0.75, so peaks up
        // to then stay below three quarters of the depth; the lower bound of 1 cent shows that the
        // vibrato has begun.
        if (t > 0.4 && t < 1.0) fading_peak = std::max(fading_peak, c);
        if (t >= 1.2) full_peak = std::max(full_peak, c);
    }
    // Steps 32 samples apart can miss the very top of the vibrato, hence the wider tolerance.
    EXPECT_NEAR(full_peak, 50, 0.05);
    EXPECT_LT(fading_peak, 0.75 * 50);
    EXPECT_GT(fading_peak, 1.0);
}

// A gliding, shaking voice moves every angle at every control step; the kept sine and cosine
// stay those of the angle they are keyed by, however many small turns they took.
TEST(StringVoice, KeptSineAndCosineFollowTheirAngle) {
    std::vector<Partial> partials;
    // Slightly stretched harmonics, up to 82.4 × 40 × 1.16 = 3823 Hz, give the check small and
    // large angles.
    for (int k = 1; k <= 40; ++k) partials.push_back({82.4 * k * (1 + 1e-4 * k * k), 1.0 / k, 0.5});
    auto pluck = pluck_of(partials, 0.2);
    pluck.glide = 0.004;
    Voice v(40, 0, pluck);
    v.vibrato_depth = 60;
    v.wander = 0.4;
    v.glide_rate = 1.0;
    double worst = 0;
    for (int block = 0; block < 300; ++block) {
        // 160 samples are five control steps, so the 300 blocks make 1500 of them.
        render(v, 160);  // 1 s in all: well past the fresh computations every 128 steps
        for (std::size_t i = 0; i < v.oscs.size(); ++i) {
            const Osc o = v.oscs[i];
            worst = std::max(worst, std::abs(o.sin - std::sin(o.angle_key)));
            worst = std::max(worst, std::abs(o.cos - std::cos(o.angle_key)));
        }
    }
    EXPECT_LT(worst, 1e-13);
    // The twins bring the start to 80 oscillators; enough must remain at the end for the error
    // bound to mean something.
    EXPECT_GT(v.oscs.size(), 60u);
}

TEST(StringVoice, SlideMovesFretByFret) {
    Voice v(57, 0, pluck_of({{220, 1, 0.1}}));
    v.glide = 0;
    v.slide_from = -3;
    v.slide_length = static_cast<std::uint64_t>(0.12 * kRate);
    std::set<long> seen;
    // 400 steps are 12800 samples, well past the 0.12 s of the slide, so the resting pitch is seen
    // too.
    for (int step = 0; step < 400; ++step) {
        render(v, 32);
        const double c = cents_now(v);
        EXPECT_NEAR(c, std::round(c / 100) * 100, 1e-6);
        seen.insert(std::lround(c));
    }
    // Each semitone from the start to the target turns up, and nothing beyond either end.
    EXPECT_EQ(seen, (std::set<long>{-300, -200, -100, 0}));
}

TEST(StringVoice, ScheduledBendAndReleaseFireAtTheFirstStepAtOrAfterTheirAge) {
    Voice v(57, 0, pluck_of({{220, 1, 0.1}}));
    // Age 1 lies between two steps, so both events wait for the step at 32. An age of 0 means that
    // nothing is scheduled, which is why bend_at returns to 0 after firing and why the voice
    // `never` keeps its pitch and damping.
    v.bend_at = 1;
    v.bend_then = 150;
    v.release_at = 1;
    v.release_time = 0.5;
    v.held = true;
    render(v, 32);
    EXPECT_EQ(v.bend_target, 0.0);
    EXPECT_FALSE(v.released);
    render(v, 1);  // the step at age 32
    EXPECT_EQ(v.bend_target, 150.0);
    EXPECT_EQ(v.bend_at, 0u);
    EXPECT_TRUE(v.released);
    EXPECT_FALSE(v.held);
    // e^−6.907 is about 0.001, so this damping brings the level down to a thousandth within
    // release_time.
    EXPECT_EQ(v.damping, 6.907 / 0.5);

    Voice never(57, 0, pluck_of({{220, 1, 0.1}}));
    never.bend_then = 150;
    never.release_time = 0.5;
    render(never, 4000);
    EXPECT_EQ(never.bend_target, 0.0);
    EXPECT_FALSE(never.released);
    EXPECT_EQ(never.damping, 0.0);
}

// Each control period shrinks a phasor by the gain of that period's damping: a change of damping
// (a release, a slide into the note) acts from the next step on, and the gain stays what it was
// while nothing changes.
TEST(StringVoice, EachPeriodShrinksThePhasorByItsDamping) {
    Voice v(57, 0, pluck_of({{220, 1, 2.0}}));  // one oscillator, its own decay 2/s
    v.glide = 0;
    ASSERT_EQ(v.oscs.size(), 1u);
    // The length of the phasor is the oscillator's level, whatever its phase.
    const auto magnitude = [&] { return std::hypot(v.oscs.front().re, v.oscs.front().im); };
    render(v, 32);
    const auto period = [&](double decay, const char* what) {
        const double before = magnitude();
        // Starting from a multiple of 32 makes this call exactly one control period. A decay of 12
        // gives e^(−12 × 32 / 48000) = e^−0.008, a ratio of about 0.992.
        render(v, 32);
        EXPECT_NEAR(magnitude() / before, std::exp(-decay * 32 / kRate), 1e-12) << what << " at age " << v.age;
    };
    period(2.0, "its own decay");
    period(2.0, "its own decay, kept");
    v.damping = 10;
    period(12.0, "released");
    period(12.0, "released, kept");
    v.slide_from = -2;
    // The slide lasts exactly two more periods. While it runs it adds 2.3 to the decay, 2 + 10 +
    // 2.3 = 14.3, and the third period shows that gone again.
    v.slide_length = v.slide_elapsed + 64;
    period(14.3, "sliding");
    period(14.3, "sliding, kept");
    period(12.0, "slid");
    v.damping = 0;
    period(2.0, "undamped again");
}

// The walks run while a note is held; once it is let go they stop, unless a vibrato or a bend
// still moves the string.
TEST(StringVoice, RandomWalksFreezeOnAReleasedStillVoice) {
    struct Case {
        bool released;
        double vibrato, target;
        bool frozen;
    };
    // The first row is the frozen one; each of the others changes a single condition and must keep
    // the walks going.
    for (const auto& c : {Case{true, 0, 0, true}, Case{false, 0, 0, false}, Case{true, 20, 0, false},
                          Case{true, 0, 50, false}}) {
        Voice v(57, 0, pluck_of({{220, 1, 0.1}}));
        v.wander = 0.5;
        v.level_wander_db = 1;
        v.released = c.released;
        v.vibrato_depth = c.vibrato;
        v.bend_target = c.target;
        const auto rng_before = v.rng.state();
        render(v, 320);
        EXPECT_EQ(v.rng.state() == rng_before, c.frozen);
        EXPECT_EQ(v.drift_wander == 0.0 && v.wobble_wander == 0.0 && v.level_walk == 0.0, c.frozen);
        // 20 draws a step with the level walk: ten steps.
        if (!c.frozen) {
            // SplitMix64 adds this constant to its state at each draw, so the difference counts
            // the draws: 320 / 32 = 10 steps of 20. The unsigned sum wraps at 2^64 just as the
            // state does.
            EXPECT_EQ(v.rng.state(), rng_before + 200 * 0x9e3779b97f4a7c15ULL);
        }
    }
}

TEST(StringVoice, AddKeepsTheLevelReferenceAndTheGestures) {
    Voice v(57, 1, pluck_of({{220, 1, 0.1}, {440, 0.5, 0.2}}, 0.3));
    v.vibrato_depth = 30;
    v.bend_target = 80;
    v.slide_from = -2;
    v.slide_length = 5000;
    // Age 100 is four samples after the step at 96, so the second pluck arrives in the middle of a
    // control period.
    render(v, 100);
    const Voice before = v;
    // A millionth of this pluck's sum is about 1e-7, so the partial at 1e-9 is dropped and the
    // other adds two oscillators, itself and its twin, at 0.05 each.
    const auto second = pluck_of({{233, 0.1, 0.3}, {466, 1e-9, 0.3}}, 0.5);
    v.add(second);
    // The new oscillators have no angle yet, and the next regular step is not due until age 128.
    // The flag makes the next render work the angles out at once.
    EXPECT_TRUE(v.recompute);
    EXPECT_EQ(v.level_ref, before.level_ref);
    EXPECT_EQ(v.glide, before.glide);
    EXPECT_EQ(v.vibrato_depth, 30.0);
    EXPECT_EQ(v.bend_target, 80.0);
    EXPECT_EQ(v.slide_from, -2.0);
    EXPECT_EQ(v.age, before.age);
    // Its own culling: the 1e-9 partial falls under a millionth of the second pluck's sum.
    ASSERT_EQ(v.oscs.size(), before.oscs.size() + 2);
    EXPECT_TRUE(same_first(v, before, before.oscs.size()));
    EXPECT_EQ(v.oscs[before.oscs.size()].freq, 233.0);
    EXPECT_EQ(v.oscs[before.oscs.size()].re, 0.05);
    // The added oscillators sound from the next sample.
    render(v, 1);
    EXPECT_FALSE(v.recompute);
    EXPECT_NE(std::bit_cast<std::uint64_t>(v.oscs.back().angle_key), std::bit_cast<std::uint64_t>(kNoKey));
    EXPECT_NE(v.oscs.back().im, 0.0);
}

// Random plucks of 1 to 200 oscillators with every gesture, on both paths.
TEST(StringVoice, Avx2AndPortablePathsAgreeToTheBit) {
    if (!korvane_base::simd::has_avx2()) GTEST_SKIP() << "this processor has no AVX2, so there is only one path";
    // The fixed seed makes each round repeatable, so the round number in a failure message is
    // enough to find the case again.
    korvane_base::SplitMix64 rng(42);
    for (int round = 0; round < 40; ++round) {
        const auto oscillators = 1 + static_cast<std::size_t>(rng.uniform() * 200);
        std::vector<Partial> partials;
        // Half the drawn count, rounded up, because twins double it: 8 gives 4 partials and 8
        // oscillators. A drawn 9 gives 5 partials without twins, an odd number that leaves
        // oscillators over after the groups.
        for (std::size_t k = 0; k < (oscillators + 1) / 2; ++k)
            partials.push_back({80 + rng.uniform() * 8000, rng.uniform() - 0.5, rng.uniform() * 20});
        const double share = oscillators % 2 == 1 ? 0.0 : 0.4;  // odd counts: twins dropped
        Voice v(static_cast<std::uint8_t>(40 + round), 0, pluck_of(partials, share, rng.uniform(), round));
        v.vibrato_depth = 60 * rng.uniform();
        v.vibrato_rate = 5;
        v.wander = rng.uniform();
        v.level_wander_db = rng.uniform();
        // The gestures are timed to fall within the 8192 samples: the dip at 1000, the bend's
        // return at 2000, the end of the slide at 3000 and the release at 5000.
        v.bend_target = 200 * rng.uniform();
        v.bend_hold = 300;
        v.bend_at = 2000;
        v.bend_then = -50;
        v.dip_depth = 30;
        v.dip_start = 1000;
        v.slide_from = -2;
        v.slide_length = 3000;
        v.release_at = 5000;
        v.upper_damping = 5;
        // Copies start with the same random state, so both paths draw the same numbers.
        Voice fast = v, portable = v;
        std::vector<double> out_fast(8192, 0.0), out_portable(8192, 0.0);
        // These add up to 8192. Pieces ending at ages 1, 1096, 1103 and 3103 stop inside a control
        // period, so each path must also carry on from there.
        const std::size_t pieces[] = {1, 31, 64, 1000, 7, 2000, 5089};
        std::size_t at = 0;
        for (std::size_t len : pieces) {
            korvane_base::simd::force_portable(false);
            fast.render_whole(std::span(out_fast).subspan(at, len), kRate);
            korvane_base::simd::force_portable(true);
            portable.render_whole(std::span(out_portable).subspan(at, len), kRate);
            korvane_base::simd::force_portable(false);
            at += len;
        }
        ASSERT_TRUE(same_bits(out_fast, out_portable)) << "round " << round << ", " << v.oscs.size() << " oscillators";
        ASSERT_TRUE(same_oscs(fast, portable)) << "round " << round;
        ASSERT_EQ(fast.glide, portable.glide);
        ASSERT_EQ(fast.bend, portable.bend);
    }
}

TEST(StringVoice, AssignRebuildsInPlaceExactlyAsANewVoice) {
    const auto setup = korvane_core::pluck::Setup(korvane_test::knobs({{"string_life", 0.7}, {"pick_attack", 2}}));
    const auto first = setup.pluck_with(64, 120, 5, kRate, {});
    const auto second = setup.pluck_with(52, 80, 3, kRate, {});
    // This voice is left with gestures, damping and an age on purpose, so that anything assign
    // fails to reset shows up against the fresh voice.
    Voice reused(64, 5, first);
    reused.vibrato_depth = 40;
    reused.wander = 0.3;
    reused.released = true;
    reused.damping = 40;
    render(reused, 1000);
    // Room for the largest pluck, as an engine's voice pool keeps it.
    reused.oscs.reserve(2 * korvane_core::pluck::Setup::kMaxEntries);
    const auto* storage = reused.oscs.data();
    {
        // The counter lives in its own block so that it measures assign alone.
        korvane_test::CountAllocations count;
        reused.assign(52, 3, second);
        EXPECT_EQ(count.count(), 0u);
    }
    EXPECT_EQ(reused.oscs.data(), storage);
    Voice fresh(52, 3, second);
    EXPECT_TRUE(same_oscs(reused, fresh));
    EXPECT_EQ(reused.key, 52);
    EXPECT_EQ(reused.string, 3u);
    EXPECT_EQ(reused.vibrato_depth, 0.0);
    EXPECT_FALSE(reused.released);
    EXPECT_EQ(reused.age, 0u);
    // With the same vibrato and wander on both, the long render also compares state that the
    // checks above do not read, such as the random generator.
    reused.vibrato_depth = fresh.vibrato_depth = 20;
    reused.wander = fresh.wander = 0.4;
    EXPECT_TRUE(same_bits(render(reused, 5000), render(fresh, 5000)));
}

TEST(StringVoice, RenderingAndNoteStartsAllocateNothing) {
    const auto setup = korvane_core::pluck::Setup(korvane_test::knobs({{"string_life", 1}, {"low_fast", 0.5}}));
    Pluck pluck;
    // Capacity is set aside before the counter starts; from then on pluck_into, assign and
    // render_whole have to make do with it.
    pluck.partials.reserve(korvane_core::pluck::Setup::kMaxEntries);
    setup.pluck_into(40, 127, 0, kRate, {}, pluck);
    Voice v(40, 0, pluck);
    v.oscs.reserve(2 * korvane_core::pluck::Setup::kMaxEntries);
    std::vector<double> out(1024, 0.0);
    korvane_test::CountAllocations count;
    for (int block = 0; block < 20; ++block) {
        v.vibrato_depth = 30;
        v.wander = 0.5;
        v.render_whole(out, kRate);
    }
    // The same Pluck and Voice are refilled for each key, so outgrowing the reserved capacity
    // would show up as an allocation.
    for (std::uint8_t key : {45, 64, 88}) {
        setup.pluck_into(key, 100, 2, kRate, {}, pluck);
        v.assign(key, 2, pluck);
        v.render_whole(out, kRate);
    }
    EXPECT_EQ(count.count(), 0u);
}
