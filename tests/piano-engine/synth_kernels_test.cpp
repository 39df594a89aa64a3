/*
 * Checks the synth's innermost loops: decaying sine oscillators, gain ramps and filtered noise. An
 * oscillator is a complex state multiplied by a fixed rotation once per sample, its imaginary part
 * being the output; kernels add into the caller's buffers and return the advanced state. The
 * caller also passes the rotation's eighth and nth powers, and n has to match the number of
 * samples rendered. Results are held against closed formulas, against simpler kernels, and between
 * the AVX2 and portable paths, often to the last bit.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "korvane_base/simd.hpp"
#include "korvane_base/splitmix.hpp"
#include "piano_engine/stream/synth/voices/noise.hpp"
#include "piano_engine/stream/synth/oscillators/osc.hpp"
#include "support/float_bits.hpp"

using namespace piano_engine::stream::synth;

namespace {

// Asks the processor at run time, so it stays true while the portable path is forced; use it to
// decide whether a vector kernel may be called directly.
bool avx2_here() { return __builtin_cpu_supports("avx2") != 0; }

// Runs f once on the fastest path and once forced portable.
template <class F>
auto both_paths(F f) {
    // f runs twice and the two results are compared, so it must create its buffers and oscillators
    // afresh on each call; anything carried over from the first run would look like a difference
    // between the paths.
    korvane_base::simd::force_portable(false);
    auto fast = f();
    korvane_base::simd::force_portable(true);
    auto portable = f();
    // The switch outlives this call, so it is put back for the code that runs afterwards.
    korvane_base::simd::force_portable(false);
    return std::pair{fast, portable};
}

// The factor that carries a state one sample forward: the angle is the part of a turn made per
// sample, and the radius shrinks the amplitude by e^-decay over one second. At 48000 Hz a 12000 Hz
// tone turns a quarter circle per sample.
Cx rotation(double f, double decay, double fs = 48000) {
    const double w = 2 * std::numbers::pi * f / fs;
    const double r = std::exp(-decay / fs);
    return {r * std::cos(w), r * std::sin(w)};
}

// n must be the sample count given to the kernel, because the returned state is the starting state
// times the nth power.
Powers powers_of(Cx z, std::size_t n) { return {eighth_power(z), nth_power(z, n)}; }

// Comparing bit patterns is stricter than comparing floats: it tells 0 from -0, and it lets a NaN
// equal an identical NaN.
std::vector<std::uint32_t> bits(const std::vector<float>& v) { return korvane_test::float_bits(v); }

bool same(Cx a, Cx b) { return a.same_bits(b); }

}  // namespace

TEST(SynthKernels, EmptyCallsWriteNothingAndKeepTheStates) {
    const Cx s{0.3, 0.4}, z = rotation(440, 3);
    std::vector<float> l(16, 0.25f), r(16, 0.5f);
    EXPECT_TRUE(same(add_osc(s, z, powers_of(z, 0), l, 0), s));
    // The stereo kernel takes no count, so the empty left span alone makes this call empty; the 16
    // samples on the right must stay as they are.
    EXPECT_TRUE(same(add_osc_stereo(s, z, powers_of(z, 0), {1, 1, 0}, std::span<float>(l).first(0), r), s));
    const PairOsc o{s, z, powers_of(z, 0), {1, 1, 0}, {}};
    const auto both = add_osc_pair(o, o, true, l, r, 0);
    EXPECT_TRUE(same(both[0], s) && same(both[1], s));
    EXPECT_EQ(l, std::vector<float>(16, 0.25f));
    EXPECT_EQ(r, std::vector<float>(16, 0.5f));
}

TEST(SynthKernels, ShortCallsAreTheSeededPhasorsAndStateAdvancesByThePowerRule) {
    const Cx s{0.2, -0.7}, z = rotation(1234.5, 7);
    std::vector<float> ch(5, 0.0f);
    const Cx end = add_osc(s, z, powers_of(z, 5), ch, 5);
    Cx v = s;
    for (std::size_t k = 0; k < 5; ++k) {
        // Sample k is the imaginary part of s times z^k, so the first output is the state before
        // any rotation.
        EXPECT_EQ(ch[k], static_cast<float>(v.im)) << k;
        v = v * z;
    }
    // The end state comes from a single multiplication by the fifth power, not from five steps. It
    // therefore matches that product to the bit, but the stepped value only to within rounding.
    EXPECT_TRUE(same(end, s * nth_power(z, 5)));
    EXPECT_NEAR(end.re, v.re, 1e-15);
    EXPECT_NEAR(end.im, v.im, 1e-15);
}

TEST(SynthKernels, A1024BlockFollowsTheDecayingSine) {
    const double fs = 48000, f = 3001.7, decay = 20, amp = 0.8, phase = 0.6;
    // Amplitude and phase are packed into the state as amp times e^(i phase), whose imaginary part
    // is amp times sin(phase), the first sample of the formula below.
    const Cx s{amp * std::cos(phase), amp * std::sin(phase)}, z = rotation(f, decay, fs);
    std::vector<float> ch(1024, 0.0f);
    const Cx end = add_osc(s, z, powers_of(z, 1024), ch, 1024);
    for (std::size_t k = 0; k < 1024; ++k) {
        const double t = static_cast<double>(k);
        const double want = amp * std::exp(-decay * t / fs) * std::sin(2 * std::numbers::pi * f * t / fs + phase);
        // The tolerance is wide because the samples are floats. The end state is kept in double,
        // hence the much tighter 1e-12 further down.
        ASSERT_NEAR(ch[k], want, 2e-5) << k;
    }
    const double T = 1024 / fs;
    EXPECT_NEAR(end.im, amp * std::exp(-decay * T) * std::sin(2 * std::numbers::pi * f * T + phase), 1e-12);
    EXPECT_TRUE(same(end, s * nth_power(z, 1024)));
}

TEST(SynthKernels, UnitRotationHoldsEverySampleAtOne) {
    const auto [fast, portable] = both_paths([] {
        std::vector<float> ch(1024, 0.0f);
        // With state i and rotation 1 nothing moves, so the imaginary part is exactly 1
        // throughout. Any rounding error in the kernel's own recurrence would build up over 1024
        // samples and show.
        add_osc({0, 1}, {1, 0}, powers_of({1, 0}, 1024), ch, 1024);
        return ch;
    });
    EXPECT_EQ(fast, std::vector<float>(1024, 1.0f));
    EXPECT_EQ(portable, fast);
}

TEST(SynthKernels, QuadratureWeightPutsTheCosineOnTheRight) {
    const double fs = 48000, f = 500;
    const Cx z = rotation(f, 0, fs);
    std::vector<float> l(200, 0.0f), r(200, 0.0f);
    // The right weight is 0, so the right channel is fed by the quadrature weight alone. One
    // period is 96 samples: at k = 24 the left is near 0 and the right near -0.5.
    add_osc_stereo({0, 0.5}, z, powers_of(z, 200), {1, 0, 1}, l, r);
    for (std::size_t k = 0; k < 200; ++k) {
        const double w = 2 * std::numbers::pi * f * static_cast<double>(k) / fs;
        ASSERT_NEAR(l[k], 0.5 * std::cos(w), 1e-6);   // Im of 0.5 i e^(iw)
        ASSERT_NEAR(r[k], -0.5 * std::sin(w), 1e-6);  // Re: a quarter period ahead
    }
}

TEST(SynthKernels, PairEqualsTwoSinglePasses) {
    const Cx s1{0.1, 0.9}, z1 = rotation(220, 2), s2{-0.4, 0.3}, z2 = rotation(7040, 30);
    const Weights w1{1.2f, 0.7f, 0.3f}, w2{0.4f, 1.3f, -0.6f};
    std::vector<float> g1(100), g2(100);
    // The two gain rows run in opposite directions, from 1 down to 0.307 and from 0.3 up to 0.795,
    // so swapping them between the oscillators would change the result.
    for (std::size_t i = 0; i < 100; ++i) {
        g1[i] = 1.0f - 0.007f * static_cast<float>(i);
        g2[i] = 0.3f + 0.005f * static_cast<float>(i);
    }
    for (bool stereo : {false, true})
        for (bool rows : {false, true})
            for (std::size_t n : {1u, 8u, 13u, 100u}) {
                const auto [fast, portable] = both_paths([&] {
                    // The buffers start at nonzero values to show that the kernels add to what is
                    // there. In mono the right one must keep its -0.25, which the comparison below
                    // also checks.
                    std::vector<float> l(n, 0.125f), r(n, -0.25f);
                    const PairOsc a{s1, z1, powers_of(z1, n), w1, rows ? std::span<const float>(g1) : std::span<const float>{}};
                    const PairOsc b{s2, z2, powers_of(z2, n), w2, rows ? std::span<const float>(g2) : std::span<const float>{}};
                    const auto st = add_osc_pair(a, b, stereo, l, r, n);
                    return std::tuple{l, r, st[0].re, st[1].im};
                });
                EXPECT_EQ(fast, portable);
                // One after the other, through the single kernels (gain rows applied by hand
                // would round differently, so rows are checked against the portable pair only).
                if (rows) continue;
                // Float addition depends on order, so the single passes go first oscillator, then
                // second, onto the same starting values; only then can the bits agree.
                std::vector<float> l(n, 0.125f), r(n, -0.25f);
                if (stereo) {
                    add_osc_stereo(s1, z1, powers_of(z1, n), w1, l, r);
                    add_osc_stereo(s2, z2, powers_of(z2, n), w2, l, r);
                } else {
                    add_osc(s1, z1, powers_of(z1, n), l, n);
                    add_osc(s2, z2, powers_of(z2, n), l, n);
                }
                EXPECT_EQ(bits(std::get<0>(fast)), bits(l)) << stereo << " " << n;
                EXPECT_EQ(bits(std::get<1>(fast)), bits(r)) << stereo << " " << n;
            }
}

TEST(SynthKernels, VectorAndPortablePathsAgreeForEveryLength) {
    // Without AVX2 both runs would take the portable path and their agreement would prove nothing.
    if (!avx2_here()) GTEST_SKIP() << "no AVX2 on this processor";
    // A fixed seed keeps the inputs the same from run to run, so a length that fails will fail
    // again.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<float> gain(1024);
    for (auto& g : gain) g = static_cast<float>(u(rng));
    // Going through every length reaches each possible remainder after the groups of eight,
    // including no samples at all.
    for (std::size_t n = 0; n <= 1024; ++n) {
        const Cx s{u(rng), u(rng)}, z = rotation(20 + 10000 * std::fabs(u(rng)), 50 * std::fabs(u(rng)));
        const Cx s2{u(rng), u(rng)}, z2 = rotation(20 + 10000 * std::fabs(u(rng)), 5);
        const Weights w{static_cast<float>(u(rng)), static_cast<float>(u(rng)), static_cast<float>(u(rng))};
        const auto [fast, portable] = both_paths([&] {
            std::vector<float> m(n, 0.5f), l(n, 0.25f), r(n, -0.5f), pl(n), pr(n), ll(1024), lr(1024);
            Cx a = add_osc(s, z, powers_of(z, n), m, n);
            Cx b = add_osc_stereo(s, z, powers_of(z, n), w, l, r);
            // Only the first oscillator has a gain row, so the case of mixed gains within one pair
            // is covered here.
            const auto p = add_osc_pair({s, z, powers_of(z, n), w, std::span<const float>(gain).first(n)},
                                        {s2, z2, powers_of(z2, n), w, {}}, true, pl, pr, n);
            // The bank's gain-row lanes over whole groups.
            Lanes lanes;
            lanes.re.fill(0.3f);
            lanes.im.fill(-0.2f);
            // The lane kernels are called by name, so the path has to be chosen here by hand.
            // Their output buffers are always 1024 long while only the first n samples are handed
            // over, so a write beyond n on one path would show as a difference.
            if (korvane_base::simd::has_avx2())
                osc_lanes_land_avx2(lanes, {0.9f, 0.1f}, w, n % 2 == 0, std::span<const float>(gain).first(n),
                                    std::span<float>(ll).first(n), std::span<float>(lr).first(n));
            else
                osc_lanes_land_portable(lanes, {0.9f, 0.1f}, w, n % 2 == 0, std::span<const float>(gain).first(n),
                                        std::span<float>(ll).first(n), std::span<float>(lr).first(n));
            return std::tuple{bits(m), bits(l), bits(r), bits(pl), bits(pr), bits(ll), bits(lr), a.re, b.im, p[1].re};
        });
        ASSERT_EQ(fast, portable) << "n = " << n;
    }
}

TEST(SynthKernels, RunOscPicksItsChannels) {
    struct Case {
        bool stereo;
        Weights w;
        int target;  // bit per channel A, B, C, D that receives samples
    };
    const Case cases[] = {
        {false, {0.5f, 0.5f, 0.5f}, 0b0001},  // mono: A only, unweighted
        {true, {1.4142135f, 0, 0}, 0b0100},   // left only: C, unweighted
        {true, {0, 1.4142135f, 0}, 0b1000},   // right only: D
        {true, {1, 1, 0}, 0b0011},            // both: A and B
        {true, {0, 0, 1}, 0b0010},            // quadrature alone: the stereo pair (left weight 0)
        {true, {1, NAN, 0}, 0b0011},          // a NaN weight is not 0
    };
    const Cx z = rotation(300, 1);
    for (const auto& c : cases) {
        Osc o;
        o.state = {0.2, 0.6};
        o.left = c.w.left;
        o.right = c.w.right;
        o.quadrature = c.w.quadrature;
        std::vector<float> ch[4] = {std::vector<float>(64), std::vector<float>(64), std::vector<float>(64),
                                    std::vector<float>(64)};
        const Cx end = run_osc(o, z, c.stereo, ch[0], ch[1], ch[2], ch[3]);
        int got = 0;
        for (int i = 0; i < 4; ++i)
            for (float x : ch[i])
                if (x != 0.0f) got |= 1 << i;
        EXPECT_EQ(got, c.target) << c.w.left << " " << c.w.right << " " << c.w.quadrature;
        EXPECT_TRUE(same(end, o.state * nth_power(z, 64)));
        if (c.target == 0b0100 || c.target == 0b0001) {  // unweighted: the plain phasor
            // Sample 1 is compared because it already includes one rotation. It must equal the
            // plain phasor even for left weight 1.4142135: the one-sided path leaves the weight
            // out.
            EXPECT_EQ(ch[c.target == 1 ? 0 : 2][1], static_cast<float>((o.state * z).im));
        }
    }
}

TEST(SynthKernels, PowerCacheFollowsRotationAndCount) {
    Osc o;
    const Cx z = rotation(100, 1), y = rotation(101, 1);
    // Each step changes one input: first only the count, from 5 to 7, then only the rotation, from
    // z to y. A power kept from the step before would fail, and the last call repeats its inputs,
    // where a kept value must still be right.
    EXPECT_TRUE(same(o.powers(z, 5).nth, nth_power(z, 5)));
    EXPECT_TRUE(same(o.powers(z, 7).nth, nth_power(z, 7)));
    EXPECT_TRUE(same(o.powers(y, 7).eighth, eighth_power(y)));
    EXPECT_TRUE(same(o.powers(y, 7).nth, nth_power(y, 7)));
    EXPECT_TRUE(same(nth_power(z, 0), Cx{1, 0}));
    // 12 is 1100 in binary, so repeated squaring gives z^4 times z^8. The comparison is to the
    // bit, so another way of multiplying up to 12 could fail even though it is mathematically
    // equal.
    EXPECT_TRUE(same(nth_power(z, 12), z.squared().squared() * z.squared().squared().squared()));
}

TEST(SynthKernels, MonoSendIsTheSharedMeanAndLeavesTheState) {
    const Cx z = rotation(880, 4);
    Osc o;
    o.state = {0.3, -0.5};
    o.share = 0.5f;
    std::vector<float> plain(100), send(100);
    add_osc(o.state, z, powers_of(z, 100), plain, 100);
    add_less(o, z, true, send, 100);  // neutral weights: mean = the oscillator itself
    // Halving a float of this size is exact, so the equality can be strict.
    for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(send[i], plain[i] * 0.5f);
    EXPECT_TRUE(same(o.state, {0.3, -0.5}));

    // The mean of the weights 1.4142135 and 0 is 0.70710677, the factor expected below. The state
    // has not moved, so the earlier plain samples still serve as the reference.
    o.left = 1.4142135f;  // one channel: carried at 1/sqrt 2
    o.right = 0;
    o.share = 1;
    std::vector<float> one(100);
    add_less(o, z, true, one, 100);
    for (std::size_t i = 0; i < 100; ++i) ASSERT_NEAR(one[i], plain[i] * 0.70710677f, 1e-6);

    o.share = 0;
    std::vector<float> none(100);
    add_less(o, z, true, none, 100);
    EXPECT_EQ(none, std::vector<float>(100, 0.0f));
}

TEST(SynthKernels, LandingRampsStepAllEightLanes) {
    const std::array<float, 8> start{0, 1, 0.5f, 0.25f, 1, 1, 0, 2};
    const std::array<float, 8> target{1, 0, 0.5f, 1, 0, 0.1f, 0.3f, 0};
    const float c = 0.125f;
    std::array<float, 8> want = start;
    std::vector<float> want_rows(6, -1.0f);
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t j = 0; j < 8; ++j) {
            // Each step closes the fraction c of the remaining distance. Lane 0 goes from 0 toward
            // 1 as 0.125, 0.234375, 0.330078125, and a row stores the value after the step, not
            // before it.
            want[j] = want[j] + c * (target[j] - want[j]);
            if (j < 2) want_rows[j * 3 + k] = want[j];
        }
    for (bool portable : {false, true}) {
        if (!portable && !avx2_here()) continue;
        std::array<float, 8> g = start;
        // All eight gains advance, but only as many rows are written as fit whole: 7 samples hold
        // two rows of 3, laid end to end, and the spare one must stay at -1.
        std::vector<float> rows(7, -1.0f);  // room for two rows of 3 and one spare sample
        if (portable) land_gains_portable(g, target, c, rows, 3);
        else land_gains_avx2(g, target, c, rows, 3);
        EXPECT_EQ(g, want);
        EXPECT_EQ(std::vector<float>(rows.begin(), rows.begin() + 6), want_rows);
        EXPECT_EQ(rows[6], -1.0f);
    }
}

TEST(SynthKernels, NoiseFadesInStopsAtItsLengthAndSplitsCleanly) {
    Noise base;
    base.b0 = 1;
    base.generator = 99;
    base.gain = 0.5;
    base.time = 0.1;
    base.length = 300;

    // Attack 0: full level from the first sample; with b0 = 1 the first output is the noise.
    Noise n1 = base;
    std::vector<float> ch(4);
    n1.add(ch, 4, 0, 48000);
    korvane_base::SplitMix64 g(99);
    // Rebuilds the noise by hand: the top 53 bits of the draw become a fraction from 0 up to but
    // not including 1, which is then stretched to the range -1 to 1.
    const double x0 = static_cast<double>(g.next() >> 11) * 0x1.0p-53 * 2.0 - 1.0;
    EXPECT_EQ(ch[0], static_cast<float>(0.5 * x0));

    // One call of 300 equals calls of 100 + 250 (the second clipped at the length).
    Noise whole = base, split = base;
    whole.attack = 20;
    split.attack = 20;
    std::vector<float> a(400), b(400);
    whole.add(a, 400, 0, 48000);
    split.add(std::span<float>(b).first(100), 100, 0, 48000);
    // This call starts at sample 100 and asks for 250, but the length of 300 leaves only 200. The
    // filter memory, fade and generator must all carry on from the first call for the two buffers
    // to match exactly.
    split.add(std::span<float>(b).subspan(100), 250, 100, 48000);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0], 0.0f);  // r = 0 at t = 0 with an attack
    for (std::size_t i = 300; i < 400; ++i) EXPECT_EQ(a[i], 0.0f);
    // Equal generators mean equal numbers of draws, although the calls asked for 400 and 350
    // samples: those past the length draw nothing. The call below, starting right at the length,
    // must leave the generator alone too.
    EXPECT_EQ(whole.generator, split.generator);

    const auto before = whole.generator;
    std::vector<float> past(10);
    whole.add(past, 10, 300, 48000);
    EXPECT_EQ(whole.generator, before);
    EXPECT_EQ(past, std::vector<float>(10, 0.0f));
}
