#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "korvane_core/eq/eq.hpp"
#include "korvane_core/eq/section.hpp"
#include "korvane_core/params/params.hpp"
#include "korvane_base/splitmix.hpp"
#include "support/alloc_counter.hpp"

using korvane_core::eq::Eq;
using korvane_core::eq::Section;

namespace {

std::vector<double> eq_knobs(const std::array<double, 8>& gains) {
    korvane_core::params::Params p;
    for (std::size_t k = 0; k < 8; ++k) p.values[*p.index(korvane_core::eq::bands[k].knob)] = gains[k];
    return p.values;
}

// The equaliser's measured response, dB: an impulse through process() and its DTFT at f.
std::array<double, 8> measured_response(Eq eq, double rate) {
    std::vector<float> left(1 << 17, 0.0f), right(left.size(), 0.0f);
    left[0] = 1.0f;
    eq.process(left, right);
    std::array<double, 8> db{};
    for (std::size_t k = 0; k < 8; ++k) {
        const double w = 2 * std::numbers::pi * std::min(Eq::measuring[k], 0.45 * rate) / rate;
        std::complex<double> h = 0;
        for (std::size_t i = 0; i < left.size(); ++i) h += static_cast<double>(left[i]) * std::polar(1.0, -w * i);
        db[k] = 20 * std::log10(std::abs(h));
    }
    return db;
}

}  // namespace

TEST(EqSection, CookbookGainsAtTheirFrequencies) {
    // Peaks reach their gain at their centre; the shelves at DC and at Nyquist. At 8000 Hz the
    // 4 kHz peak moves down to the 3600 Hz limit.
    struct Case {
        std::size_t band;
        double gain, rate, at;
    };
    const Case cases[] = {
        {1, 6, 48000, 125},   {4, -9, 48000, 1000}, {6, 12, 48000, 4000}, {6, 5, 8000, 3600},
        {0, 7, 48000, 0},     {0, -12, 44100, 0},   {7, 9, 48000, 24000}, {7, -4, 8000, 4000},
    };
    for (const auto& c : cases) {
        const Section s = Section::make(c.band, c.gain, c.rate);
        EXPECT_NEAR(10 * std::log10(s.power_at(c.at, c.rate)), c.gain, 1e-9) << c.band << " " << c.rate;
    }
    // A flat section is the identity.
    const Section flat = Section::make(3, 0, 48000);
    EXPECT_NEAR(flat.b0, 1, 1e-15);
    EXPECT_NEAR(flat.b1, flat.a1, 1e-15);
    EXPECT_NEAR(flat.b2, flat.a2, 1e-15);
}

TEST(Eq, AbsentWhenEveryTargetIsNegligible) {
    EXPECT_FALSE(Eq::make(eq_knobs({}), 48000));
    EXPECT_FALSE(Eq::make(eq_knobs({5e-7, -5e-7, 0, 0, 0, 0, 0, 9e-7}), 48000));
    EXPECT_TRUE(Eq::make(eq_knobs({0, 0, 0, 0, 0, 0, 0, 2e-6}), 48000));
}

TEST(Eq, SolvedResponseMeetsTheTargets) {
    struct Case {
        std::array<double, 8> targets;
        double rate;
        double tolerance_db;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 6, 0, 0, 0}, 48000, 0.01},
        {{12, 12, 12, 12, 12, 12, 12, 12}, 48000, 0.01},
        {{-12, -12, -12, -12, -12, -12, -12, -12}, 44100, 0.01},
        // At 8000 Hz the 4 kHz peak, the high shelf's corner and both top measuring points sit at
        // the 3600 Hz limit.
        {{12, 12, 12, 12, 12, 12, 12, 12}, 8000, 0.01},
        {{3, -2, 0, 4, 0, -5, 1, 6}, 96000, 0.05},
    };
    for (const auto& c : cases) {
        auto eq = Eq::make(eq_knobs(c.targets), c.rate);
        ASSERT_TRUE(eq);
        EXPECT_EQ(eq->sections().size(), 8u);
        const auto db = measured_response(*eq, c.rate);
        for (std::size_t k = 0; k < 8; ++k) EXPECT_NEAR(db[k], c.targets[k], c.tolerance_db) << "band " << k;
    }
    // +6 dB at 1 kHz needs a higher peak there and dips in its neighbours to cancel their overlap.
    const auto one_k = Eq::make(eq_knobs({0, 0, 0, 0, 6, 0, 0, 0}), 48000);
    auto section_db = [&](std::size_t k, double f) { return 10 * std::log10(one_k->sections()[k].power_at(f, 48000)); };
    EXPECT_NEAR(section_db(4, 1000), 7.9, 0.1);
    EXPECT_NEAR(section_db(3, 500), -2.7, 0.1);
    EXPECT_NEAR(section_db(5, 2000), -2.7, 0.1);

    // All bands at +12 dB: the overlap lets the peaks stop near half the target; the shelves,
    // which have only one neighbour, stay close to it.
    const auto all = Eq::make(eq_knobs({12, 12, 12, 12, 12, 12, 12, 12}), 48000);
    ASSERT_EQ(all->sections().size(), 8u);
    auto all_db = [&](std::size_t k, double f) { return 10 * std::log10(all->sections()[k].power_at(f, 48000)); };
    EXPECT_NEAR(all_db(0, 0), 11.4, 0.1);
    EXPECT_NEAR(all_db(7, 24000), 11.4, 0.1);
    for (std::size_t k = 1; k <= 6; ++k) {
        EXPECT_GT(all_db(k, korvane_core::eq::bands[k].frequency), 6.1) << k;
        EXPECT_LT(all_db(k, korvane_core::eq::bands[k].frequency), 6.7) << k;
    }
}

TEST(Eq, AlternatingExtremesCannotAllBeMet) {
    // Neighbouring +12 and -12 ask more than sections limited to +-24 dB can give.
    auto eq = Eq::make(eq_knobs({12, -12, 12, -12, 12, -12, 12, -12}), 48000);
    ASSERT_TRUE(eq);
    const auto db = measured_response(*eq, 48000);
    double worst = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        ASSERT_TRUE(std::isfinite(db[k]));
        worst = std::max(worst, std::fabs(db[k] - (k % 2 == 0 ? 12 : -12)));
    }
    EXPECT_GT(worst, 1.0);
    EXPECT_LT(worst, 12.0);
}

TEST(Eq, ChannelsRunOnTheirOwnLengthsAndSilenceIsSkipped) {
    auto make = [] { return *Eq::make(eq_knobs({3, 0, -4, 0, 6, 0, 0, 2}), 48000); };
    korvane_base::SplitMix64 rng(1);
    std::vector<float> noise(300);
    for (auto& v : noise) v = static_cast<float>(rng.uniform() - 0.5);

    // Left over 300 samples and right over 37 give what two separate runs give.
    Eq both = make(), left_only = make(), right_only = make();
    std::vector<float> l = noise, r(noise.begin(), noise.begin() + 37);
    both.process(l, r);
    std::vector<float> l2 = noise, r2(noise.begin(), noise.begin() + 37), none;
    left_only.process(l2, none);
    right_only.process(none, r2);
    EXPECT_EQ(l, l2);
    EXPECT_EQ(r, r2);

    // Exact zeros after a settled silence stay zeros and leave the state at rest: a later sound
    // starts from the zero state. After sound, zeros carry the ringing on.
    Eq fresh = make(), rested = make();
    std::vector<float> zeros(512, 0.0f), z2 = zeros;
    rested.process(zeros, z2);
    EXPECT_EQ(zeros, std::vector<float>(512, 0.0f));
    std::vector<float> a = noise, b = noise, a2 = noise, b2 = noise;
    fresh.process(a, a2);
    rested.process(b, b2);
    EXPECT_EQ(a, b);
    std::vector<float> ring(64, 0.0f), ring2 = ring;
    fresh.process(ring, ring2);
    EXPECT_NE(ring, std::vector<float>(64, 0.0f));
}

TEST(Eq, ProcessAllocatesNothing) {
    auto eq = *Eq::make(eq_knobs({1, 2, 3, 4, 5, 6, 7, 8}), 48000);
    std::vector<float> l(1024, 0.25f), r(1024, -0.25f);
    korvane_test::CountAllocations count;
    for (int i = 0; i < 8; ++i) eq.process(l, r);
    EXPECT_EQ(count.tally(), korvane_test::Tally{});
}

TEST(EqDeathTest, ShortKnobSetsStop) {
    EXPECT_DEATH(Eq::make(std::vector<double>(130, 0.0), 48000), "knob values shorter than the knob table");
}

TEST(EqTargets, SameEqualiserAsTheKnobPathAndHeldToTwelveDecibels) {
    const std::array<double, 8> gains{3, 0, -2, 6, 0, 1, 0, -5};
    const auto by_knobs = Eq::make(eq_knobs(gains), 48000);
    const auto by_targets = Eq::from_targets(gains, 48000);
    ASSERT_TRUE(by_knobs && by_targets);
    ASSERT_EQ(by_knobs->sections().size(), by_targets->sections().size());
    for (std::size_t i = 0; i < by_knobs->sections().size(); ++i) {
        EXPECT_EQ(by_knobs->sections()[i].b0, by_targets->sections()[i].b0);
        EXPECT_EQ(by_knobs->sections()[i].a1, by_targets->sections()[i].a1);
    }
    // Targets beyond 12 dB act as 12; all-flat targets give no equaliser.
    const auto over = Eq::from_targets({0, 0, 0, 0, 30, 0, 0, 0}, 48000);
    const auto twelve = Eq::from_targets({0, 0, 0, 0, 12, 0, 0, 0}, 48000);
    ASSERT_TRUE(over && twelve);
    EXPECT_EQ(over->sections().size(), twelve->sections().size());
    EXPECT_EQ(over->sections()[0].b0, twelve->sections()[0].b0);
    EXPECT_FALSE(Eq::from_targets({0, 0, 0, 0, 0, 0, 0, 5e-7}, 48000));
}
