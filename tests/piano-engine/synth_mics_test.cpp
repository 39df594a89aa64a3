/*
 * Checks the path from per-partial stereo weights to the microphone mix. The weight tests compare
 * mic_weights with single(), which redraws the same random numbers and applies the formula by
 * hand, or compare two settings with each other. The lane test takes the one-section filter as its
 * reference for the AVX2 version, and the mix tests write the expected sum out per sample. The
 * build tests turn knob values into a mics::Mics and look at its gains, filters and delays.
 * Filters and reflection lines keep state from call to call, so the order of calls within a test
 * is part of what it checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "korvane_base/splitmix.hpp"
#include "piano_engine/params/params.hpp"
#include "piano_engine/stream/mics/build.hpp"
#include "piano_engine/stream/mics/mics.hpp"
#include "piano_engine/stream/synth/mic_weights.hpp"

using namespace piano_engine::stream;
using piano_engine::model::Partial;
using synth::Weights;

namespace {

// Mixed into the seed in single(). Another value starts another random stream, and the comparison
// in WidthFollowsFrequencyAndFloor fails.
constexpr std::uint64_t INC = 0x9E3779B97F4A7C15ULL;

std::vector<Weights> weights(const synth::WeightSettings& s, std::size_t key, const std::vector<Partial>& p, bool grouped) {
    std::vector<Weights> out;
    synth::mic_weights(out, s, key, p, grouped);
    return out;
}

// Only frequency and amplitude vary between the partials of these tests; the remaining fields are
// held at 1, 0, 0.
Partial at(double f, double amp = 1) { return {f, amp, 1, 0, 0}; }

// The weights of a single ungrouped partial from the draws of its key's stream, at the width the
// curve gives at that frequency (passed in as a number, not recomputed).
Weights single(std::uint64_t seed, std::size_t key, double width) {
    // The key is shifted up 20 bits before it is mixed with the seed, so neighbouring keys start
    // from different states. This expression has to agree bit for bit with the one in mic_weights.
    korvane_base::SplitMix64 g(((static_cast<std::uint64_t>(key) << 20) ^ (seed ^ 0x57E2E000ULL)) ^ INC);
    // The uniform draw comes before the gaussian one. Swapped, both numbers would differ from
    // those the tested code draws.
    const double r = g.uniform();
    const double v = g.gaussian();
    // J is the right channel's level against the left, v * 4 * width in dB, and phi its phase,
    // within pi * width either way. Width 0 gives J = 1 and phi = 0, so the result is the neutral
    // {1, 1, 0}.
    const double J = std::pow(10.0, v * 4 * width / 20), phi = (2 * r - 1) * std::numbers::pi * width;
    // Holds the total power at 2: the squares sum to K*K * (1 + J*J), since the cosine and sine
    // parts of the right channel add up to J*J * K*K. For J = 1, K is 1.
    const double K = std::sqrt(2 / (J * J + 1));
    return {static_cast<float>(K), static_cast<float>(J * K * std::cos(phi)), static_cast<float>(J * K * std::sin(phi))};
}

void expect_near(Weights a, Weights b, float tol = 1e-6f) {
    EXPECT_NEAR(a.left, b.left, tol);
    EXPECT_NEAR(a.right, b.right, tol);
    EXPECT_NEAR(a.quadrature, b.quadrature, tol);
}

// |H| in dB of a float section at f.
double gain_db(const mics::Section& s, double f, double rate) {
    // One sample of delay at frequency f, a point on the unit circle. The section's response is
    // its polynomials in z1, with the leading denominator coefficient taken as 1.
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / rate);
    const std::complex<double> h = (double(s.b0) + double(s.b1) * z1 + double(s.b2) * z1 * z1) /
                                   (1.0 + double(s.a1) * z1 + double(s.a2) * z1 * z1);
    return 20 * std::log10(std::abs(h));
}

// A sine of k radians per sample. It starts at i + 1, so the first sample is not zero for the k
// used here.
std::vector<float> ramp(std::size_t n, float k) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = std::sin(k * static_cast<float>(i + 1));
    return v;
}

}  // namespace

TEST(MicWeights, SpreadZeroIsNeutralAndEmptyIsEmpty) {
    synth::WeightSettings s{.seed = 5};
    const std::vector<Partial> p{at(100), at(1000), at(5000, 0.001)};
    for (bool grouped : {false, true})
        for (const Weights& w : weights(s, 40, p, grouped)) EXPECT_EQ(w, (Weights{1, 1, 0}));
    s.stereo_spread = 1;
    EXPECT_TRUE(weights(s, 40, {}, false).empty());
}

TEST(MicWeights, WidthFollowsFrequencyAndFloor) {
    struct Case {
        double f, low, width;
    };
    const double spread = 0.6;
    // With no floor the width is 0.35 up to 110 Hz and 1 from 290 Hz, with a straight line
    // between: 200 Hz is halfway, 0.35 + 0.65 / 2 = 0.675. The low setting only raises it: 1 lifts
    // 110 Hz to full width, while 0.5 leaves 200 Hz at 0.675.
    for (const Case c : {Case{110, 0, 0.35}, Case{60, 0, 0.35}, Case{200, 0, 0.675}, Case{290, 0, 1.0},
                         Case{9000, 0, 1.0}, Case{110, 1, 1.0}, Case{200, 0.5, 0.675}}) {
        const synth::WeightSettings s{.seed = 77, .stereo_spread = spread, .stereo_low = c.low};
        const auto w = weights(s, 30, {at(c.f)}, false);
        expect_near(w[0], single(77, 30, c.width * spread));
        // Whatever the width, both channels together carry twice the partial's power.
        EXPECT_NEAR(w[0].left * w[0].left + w[0].right * w[0].right + w[0].quadrature * w[0].quadrature, 2.0, 1e-5);
    }
}

TEST(MicWeights, AQuietWidePartialSoundsInOneChannel) {
    const synth::WeightSettings s{.seed = 3, .stereo_spread = 1};
    const auto w = weights(s, 50, {at(400), at(2000, 0.02), at(100, 0.02)}, false);
    EXPECT_TRUE(w[1] == synth::LEFT_ONLY || w[1] == synth::RIGHT_ONLY);
    // The square root of 2, so the one sounding channel still carries a power of 2, like a partial
    // spread over both.
    EXPECT_EQ(std::max(w[1].left, w[1].right), 1.4142135f);
    // Quiet but narrow (100 Hz: width 0.35): stays in both channels.
    EXPECT_GT(w[2].left, 0.0f);
    // At width 0.35 the phase stays within 0.35 * pi, short of the quarter turn at which the right
    // channel's cosine would vanish.
    EXPECT_NE(w[2].right, 0.0f);
}

TEST(MicWeights, GroupsJoinPartialsWithinEightPerMille) {
    const synth::WeightSettings s{.seed = 11, .stereo_spread = 1};
    // 1005 Hz lies 5 per mille above 1000 Hz and joins it, although the 3000 Hz partial stands
    // between them in the list. The pair below is 10 per mille apart and stays separate.
    const auto near = weights(s, 45, {at(1005), at(3000), at(1000)}, true);
    EXPECT_EQ(near[0], near[2]);
    const auto apart = weights(s, 45, {at(1010), at(1000)}, true);
    EXPECT_NE(apart[0], apart[1]);
}

TEST(MicWeights, EvenKeysDependOnFrequencyAloneAndGlideAcrossBands) {
    const synth::WeightSettings even{.seed = 11, .stereo_spread = 0.8, .even_keys = true};
    const std::vector<Partial> p{at(523.25), at(1046.5)};
    EXPECT_EQ(weights(even, 10, p, true), weights(even, 70, p, true));
    // 40 Hz sits on a quarter-octave boundary: the band above takes over with nothing left of
    // the one below, so a frequency just under it gives nearly the same weights.
    const auto on = weights(even, 3, {at(40)}, true), under = weights(even, 3, {at(40 * (1 - 1e-9))}, true);
    expect_near(on[0], under[0], 1e-5f);
    // Ungrouped weights ignore even keys.
    synth::WeightSettings plain = even;
    plain.even_keys = false;
    EXPECT_EQ(weights(even, 10, p, false), weights(plain, 10, p, false));
    EXPECT_NE(weights(even, 10, p, false), weights(even, 11, p, false));
}

TEST(MicWeights, CharacterSeedNeedsAShare) {
    synth::WeightSettings a{.seed = 9, .character_seed = 1, .stereo_spread = 1}, b = a;
    b.character_seed = 2;
    const std::vector<Partial> p{at(300), at(900), at(2700)};
    // With the share left at its default, the character seed has no effect on the weights; the
    // same two seeds give different ones once the share is 0.5.
    EXPECT_EQ(weights(a, 20, p, true), weights(b, 20, p, true));
    a.character_share = b.character_share = 0.5;
    EXPECT_NE(weights(a, 20, p, true), weights(b, 20, p, true));
}

TEST(MicLanes, EightLanesMatchTheSingleFilterAndStopAtTheShortest) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    const double rate = 48000;
    std::vector<mics::Section> lanes, singles;
    std::vector<std::vector<float>> data, want;
    for (std::size_t j = 0; j < 8; ++j) {
        auto s = mics::Section::of(korvane_core::eq::Section::peak(300.0 * double(j + 1), 4.0 - double(j), 0.8, rate));
        // Each lane after the first starts with a different filter memory, so a lane that ignored
        // or swapped its state would show.
        s.s1 = 0.01f * float(j);
        lanes.push_back(s);
        singles.push_back(s);
        // Lane 5 is the short one, 300 samples against 1024, and sets how far all eight run.
        data.push_back(ramp(j == 5 ? 300 : 1024, 0.1f + 0.07f * float(j)));
    }
    for (std::size_t j = 0; j < 8; ++j) {
        want.push_back(data[j]);
        // Only the first 300 samples of the reference are filtered. The rest stay as input, so
        // comparing whole vectors below also proves that the lanes leave the samples past the
        // shortest job untouched.
        singles[j].run(std::span<float>(want[j]).first(300));
    }
    std::vector<mics::Job> jobs;
    // The jobs point into lanes and data, so neither vector may grow or move before the lanes have
    // run.
    for (std::size_t j = 0; j < 8; ++j) jobs.push_back({&lanes[j], data[j].data(), data[j].size()});
    mics::run_lanes_avx2(jobs.data(), 8);
    for (std::size_t j = 0; j < 8; ++j) {
        // Exact equality, with no tolerance: the vector code must round as the single filter does,
        // or its output and memory drift from the reference.
        EXPECT_EQ(data[j], want[j]) << j;
        EXPECT_EQ(lanes[j].s1, singles[j].s1);
        EXPECT_EQ(lanes[j].s2, singles[j].s2);
    }
    // One job alone.
    auto one = lanes[2];
    auto ref = lanes[2];
    auto x = ramp(1024, 0.3f), y = x;
    ref.run(y);
    const mics::Job job{&one, x.data(), x.size()};
    mics::run_lanes_avx2(&job, 1);
    EXPECT_EQ(x, y);
}

namespace {

struct Bus {
    // Each bus has its own frequency, so a bus read in place of another changes the mix.
    std::vector<float> dl = ramp(1024, 0.01f), dr = ramp(1024, 0.02f), bl = ramp(1024, 0.03f), br = ramp(1024, 0.04f),
                       k = ramp(1024, 0.05f), rl = ramp(1024, 0.06f), rr = ramp(1024, 0.07f);
    mics::Buses view() const { return {dl, dr, bl, br, k, rl, rr}; }
};

// No filter sections and no reflections. The mix test below shows the weights at work: 0.5 on bl
// and br, 2 on k, 1.5 on rl and rr.
mics::Mic plain_mic(float width = 1) { return {{}, std::nullopt, 1.0f, 0.5f, 2.0f, 1.5f, width}; }

}  // namespace

TEST(MicMix, APlainMicrophoneIsItsWeightedBusesTimesItsGain) {
    const Bus b;
    mics::Mics m({plain_mic()}, std::nullopt, 0.5f, 1.0f);
    std::vector<float> l(1024), r(1024);
    m.mix(b.view(), 1024, l, r);
    for (std::size_t i = 0; i < 1024; ++i) {
        const float k = 0.15f * b.k[i];
        // The grouping follows the order of the additions in the mix. Float sums depend on that
        // order and the comparison is exact, so regrouping either side can fail the test.
        ASSERT_EQ(l[i], 0.5f * (((0.5f * b.bl[i] + b.dl[i]) + 2.0f * k) + 1.5f * b.rl[i]));
        ASSERT_EQ(r[i], 0.5f * (((0.5f * b.br[i] + b.dr[i]) + 2.0f * k) + 1.5f * b.rr[i]));
    }
}

TEST(MicMix, WidthZeroIsMonoAndAZeroDelayTapDoublesTheMonoPart) {
    const Bus b;
    mics::Mics narrow({plain_mic(0)}, std::nullopt, 1.0f, 1.0f);
    std::vector<float> l(1024), r(1024);
    narrow.mix(b.view(), 1024, l, r);
    EXPECT_EQ(l, r);

    auto mic = plain_mic();
    // A single tap of delay 0 and gain 1 on both sides, over a line of one sample. The last number
    // counts the zeros the line holds, here all of it.
    mic.reflections = mics::Reflections{{{0, 1.0f, 1.0f}}, std::vector<float>(1), 0, 1};
    mics::Mics echo({mic}, std::nullopt, 1.0f, 1.0f);
    mics::Mics dry({plain_mic()}, std::nullopt, 1.0f, 1.0f);
    std::vector<float> el(1024), er(1024), dl(1024), dr(1024);
    echo.mix(b.view(), 1024, el, er);
    dry.mix(b.view(), 1024, dl, dr);
    for (std::size_t i = 0; i < 1024; ++i) {
        const float mono = (dl[i] + dr[i]) * 0.5f;
        ASSERT_EQ(el[i], dl[i] + mono);
        ASSERT_EQ(er[i], dr[i] + mono);
    }
}

TEST(MicMix, ReflectionsRingOutAndThenRest) {
    auto mic = plain_mic();
    // The delay of 700 fits in the line of 1024, and the gains of opposite sign give the echo a
    // different polarity on each side.
    mic.reflections = mics::Reflections{{{700, 0.5f, -0.5f}}, std::vector<float>(1024), 0, 1024};
    mics::Mics m({mic}, std::nullopt, 1.0f, 1.0f);
    const Bus sound;
    const std::vector<float> zero(1024);
    const mics::Buses silence{zero, zero, zero, zero, zero, zero, zero};
    std::vector<float> l(1024), r(1024);
    m.mix(sound.view(), 100, l, r);  // 100 samples of sound, then silence
    EXPECT_FALSE(m.silent());
    m.mix(silence, 1024, l, r);  // the echo of samples 0..99 arrives at 700..799 of the stream
    // 100 samples have already passed, so stream position 700 is index 600 of this block. Index
    // 700 is position 800, the first after the echo.
    const bool heard = std::any_of(l.begin() + 600, l.begin() + 700, [](float v) { return v != 0.0f; });
    EXPECT_TRUE(heard);
    EXPECT_EQ(l[800 - 100], 0.0f);
    EXPECT_TRUE(m.silent());  // a whole line of zeros has been written over the sound
    const auto& refl = *m.mics()[0].reflections;
    // Taken by value, because refl refers to the live object and the next mix moves its position
    // on.
    const auto pos = refl.position;
    m.mix(silence, 1024, l, r);
    // The position advances even while the line rests, and it is not wrapped at the line's length:
    // it goes from 1124 to 2148 here.
    EXPECT_EQ(m.mics()[0].reflections->position, pos + 1024);
    EXPECT_EQ(l, zero);
}

TEST(MicBuild, KnobsChooseTheMicrophones) {
    const double rate = 48000;
    const auto with = [&](std::initializer_list<std::pair<const char*, double>> knobs, std::uint64_t seed = 1) {
        piano_engine::params::Params p;
        for (const auto& [k, v] : knobs) EXPECT_TRUE(p.set(k, v).has_value()) << k;
        return mics::build(p.values, rate, seed);
    };
    EXPECT_FALSE(with({}).has_value());
    EXPECT_FALSE(with({{"mic_side", 0.5}}).has_value());

    // Switching the side microphone off without another one is a valid choice that yields silence,
    // unlike the empty result above.
    const auto none = with({{"mic_side", 0}, {"mic_width", 1.5}});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->mics().empty());
    EXPECT_EQ(none->gain(), 0.0f);
    // Mixing needs a Mics that can be changed, and none is const.
    auto silent = *none;
    const Bus b;
    // The outputs start at 1, so the test passes only if mix writes the zeros itself.
    std::vector<float> l(1024, 1.0f), r(1024, 1.0f);
    silent.mix(b.view(), 1024, l, r);
    EXPECT_EQ(l, std::vector<float>(1024, 0.0f));
    EXPECT_EQ(r, std::vector<float>(1024, 0.0f));

    const auto two = with({{"mic_inside", 1}, {"mic_side", 1}});
    ASSERT_TRUE(two.has_value());
    ASSERT_EQ(two->mics().size(), 2u);
    // The product is what reaches the output, however the level is divided between the overall
    // gain and the microphone's own. Two microphones at level 1 get half each.
    EXPECT_EQ(two->gain() * two->mics()[0].gain, 0.5f);
    EXPECT_EQ(two->gain() * two->mics()[1].gain, 0.5f);
    EXPECT_NEAR(gain_db(two->mics()[0].sections[0].left, 20000, rate), 4.0, 0.2);  // the inside mic's air

    const auto lifted = with({{"presence", 3}});
    ASSERT_TRUE(lifted.has_value() && lifted->sum_filter().has_value());
    EXPECT_NEAR(gain_db(lifted->sum_filter()->left, 2500, rate), 3.0, 0.01);
    EXPECT_NEAR(gain_db(lifted->sum_filter()->right, 2500, rate), 3.0, 0.01);
    EXPECT_FALSE(with({{"mic_inside", 1}})->sum_filter().has_value());
}

TEST(MicBuild, AmbientTapsComeFromSeedAndRateAlone) {
    const auto taps = [](double level, double presence, double rate, std::uint64_t seed) {
        piano_engine::params::Params p;
        EXPECT_TRUE(p.set("mic_ambient", level).has_value());
        EXPECT_TRUE(p.set("presence", presence).has_value());
        const auto m = mics::build(p.values, rate, seed);
        std::vector<std::uint64_t> d;
        // Gathers the delays of all microphones in order, so comparing two lists compares the
        // count and order of the taps too.
        for (const auto& mic : m->mics())
            if (mic.reflections)
                for (const auto& t : mic.reflections->taps) d.push_back(t.delay);
        return d;
    };
    const auto a = taps(1, 0, 48000, 5);
    ASSERT_EQ(a.size(), 14u);
    for (auto d : a) {
        // At 48000 Hz the bounds are 336 and 2160 samples, that is 7 to 45 ms.
        EXPECT_GE(d, static_cast<std::uint64_t>(0.007 * 48000));
        EXPECT_LE(d, static_cast<std::uint64_t>(0.045 * 48000));
    }
    // Level and presence differ but the delays stay the same; changing the seed or the rate, as
    // below, changes them.
    EXPECT_EQ(taps(0.3, 2, 48000, 5), a);
    EXPECT_NE(taps(1, 0, 48000, 6), a);
    EXPECT_NE(taps(1, 0, 44100, 5), a);
    const auto r = mics::ambient_reflections(48000, 5);
    EXPECT_EQ(r.line.size(), 4096u);  // above the longest delay (at most 2160)
    // A new line counts as all zeros, the resting state that a line otherwise reaches only after
    // silence has overwritten its whole length.
    EXPECT_EQ(r.zero_run, r.line.size());
}
