#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "korvane_core/pluck/setup.hpp"
#include "support/alloc_counter.hpp"
#include "support/knobs.hpp"

using korvane_core::pluck::Partial;
using korvane_core::pluck::Pluck;
using korvane_core::pluck::PluckOptions;
using PluckSetup = korvane_core::pluck::Setup;

namespace {

constexpr double kPi = std::numbers::pi;

// The entries of one partial number share its frequency; groups them in order.
std::vector<std::vector<Partial>> by_number(const std::vector<Partial>& list) {
    std::vector<std::vector<Partial>> groups;
    for (const auto& p : list) {
        if (groups.empty() || groups.back().front().freq != p.freq) groups.emplace_back();
        groups.back().push_back(p);
    }
    return groups;
}

}  // namespace

// With the pickup, flesh, pick and body out of the way and no tilt at velocity 100, partial n's
// amplitude is sin(nπp)/n × exp(−(nπw)²/2): its ratios to the first show the pluck place p.
TEST(Pluck, PluckPointScalesWithTheFretAndFolds) {
    const PluckSetup setup(korvane_test::knobs({{"pickup_mix", 0}}));
    const double w0 = 0.0015 * std::pow(20.0, setup.pluck_soft) * std::pow(2.0, -4.0 * setup.pluck_dynamics * (100.0 / 127.0 - 0.5));
    struct Case {
        int fret;
        double point;
        double place;  // expected share of the sounding length
    };
    const Case cases[] = {
        {12, 0.18, 0.36},                                   // fret ratio 2
        {19, 0.18, 1.0 - 0.18 * std::pow(2.0, 19.0 / 12)},  // ratio about 3: 0.54 folds to 0.46
        {25, 0.18, 0.5},                                    // past two octaves: capped, no folding
        {0, 0.005, 0.01},                                   // kept off the bridge
        {0, 0.7, 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fret);
        PluckOptions options;
        options.pluck_point = c.point;
        const auto key = static_cast<std::uint8_t>(40 + c.fret);
        const auto pluck = setup.pluck_with(key, 100, 0, 48000, options);
        const double r = std::pow(2.0, c.fret / 12.0);
        const double w = w0 * std::clamp(r, 1.0, 4.0);
        const auto expected = [&](double n) { return std::sin(n * kPi * c.place) / n * std::exp(-(n * kPi * w) * (n * kPi * w) / 2); };
        ASSERT_GE(pluck.partials.size(), 8u);
        for (std::size_t n = 1; n <= 8; ++n)
            EXPECT_NEAR(pluck.partials[n - 1].amp / pluck.partials[0].amp, expected(n) / expected(1), 1e-9) << n;
    }
}

TEST(Pluck, VelocityZeroPlaysAsOneAndTopVelocitiesAsTheLoudest) {
    const PluckSetup setup(korvane_test::knobs());
    EXPECT_EQ(setup.pluck_with(52, 0, 0, 48000, {}), setup.pluck_with(52, 1, 0, 48000, {}));
    EXPECT_EQ(setup.pluck_with(52, 200, 0, 48000, {}), setup.pluck_with(52, 127, 0, 48000, {}));
    EXPECT_NE(setup.pluck_with(52, 1, 0, 48000, {}), setup.pluck_with(52, 2, 0, 48000, {}));
}

TEST(Pluck, PartialsStopBelowTheTopFrequencyAndAtNinetySixNumbers) {
    struct Case {
        double rate, limit;
    };
    for (const auto& c : {Case{44100, 16000}, Case{96000, 16000}, Case{32000, 14400}, Case{8000, 3600}}) {
        SCOPED_TRACE(c.rate);
        const PluckSetup setup(korvane_test::knobs());
        const auto pluck = setup.pluck_with(64, 100, 5, c.rate, {});  // open top string
        const double f0 = 440.0 * std::pow(2.0, (64 - 69) / 12.0);
        const double b = setup.string_stiffness * 1e-5;
        const auto freq = [&](double n) { return n * f0 * std::sqrt((1 + b * n * n) / (1 + b)); };
        const auto n = static_cast<double>(pluck.partials.size());
        EXPECT_LT(pluck.partials.back().freq, c.limit);
        EXPECT_GE(freq(n + 1), c.limit);
        EXPECT_NEAR(pluck.partials.back().freq, freq(n), 1e-9 * c.limit);
    }
    // A low string at a low tuning would have more than 96 below the limit.
    const PluckSetup low(korvane_test::knobs({{"string_low", 28}, {"tuning", 415}}));
    EXPECT_EQ(low.pluck_with(28, 100, 0, 48000, {}).partials.size(), 96u);
}

TEST(Pluck, TouchedSecondHarmonicKillsTheOddPartialsAndBalancesThemAt46DbUnder) {
    for (double low_fast : {0.0, 0.5}) {
        SCOPED_TRACE(low_fast);
        const PluckSetup setup(korvane_test::knobs({{"low_fast", low_fast}, {"pick_attack", 2}}));
        PluckOptions touched;
        touched.harmonic = 2;
        const auto plain = by_number(setup.pluck_with(45, 127, 0, 48000, {}).partials);
        const auto harm = by_number(setup.pluck_with(45, 127, 0, 48000, touched).partials);
        ASSERT_EQ(plain.size(), harm.size());
        // The main entry is the slowest of a number's entries; fast, low-fast and pick entries add
        // their own rates to it.
        const auto slowest = [](const std::vector<Partial>& g) {
            double d = g.front().decay;
            for (const auto& e : g) d = std::min(d, e.decay);
            return d;
        };
        double odd = 0.0, even = 0.0;
        for (std::size_t i = 0; i < harm.size(); ++i) {
            const auto& h = harm[i];
            EXPECT_EQ(slowest(h), slowest(plain[i]) * 0.5) << i;
            if ((i + 1) % 2 == 1) {
                ASSERT_EQ(h.size(), 2u);
                EXPECT_NEAR(h[0].decay - h[1].decay, 575.5833333333334, 1e-9);
                odd += h[1].amp * h[1].amp;
            } else {
                even += h[0].amp * h[0].amp;  // the first entry: the low-fast one when there is one
            }
        }
        EXPECT_NEAR(10 * std::log10(odd / even), -46.0, 1e-9);
    }
}

TEST(Pluck, PiezoIgnoresEveryPickupKnob) {
    const auto with = [](double piezo, double point, double width, double coils, double aperture, double hz, double q,
                         double tone, double circuit) {
        return PluckSetup(korvane_test::knobs({{"pickup_piezo_nf", piezo}, {"pickup_point", point}, {"pickup_width", width},
                            {"pickup_coils", coils}, {"pickup_aperture", aperture}, {"pickup_hz", hz},
                            {"pickup_q", q}, {"pickup_tone", tone}, {"pickup_circuit", circuit}}))
            .pluck_with(50, 90, 1, 48000, {});
    };
    EXPECT_EQ(with(1, 0.12, 0, 0, 0, 3500, 2, 1, 0), with(1, 0.3, 0.05, 0.04, 0.02, 9000, 6, 0.2, 1));
    EXPECT_NE(with(0, 0.12, 0, 0, 0, 3500, 2, 1, 0), with(0, 0.3, 0.05, 0.04, 0.02, 9000, 6, 0.2, 1));
}

TEST(PickupGain, OlderLawAndCircuitPeakWhereTheyShould) {
    const auto gain_of = [](double tone, double circuit) {
        return PluckSetup(korvane_test::knobs({{"pickup_hz", 4000}, {"pickup_q", 3}, {"pickup_tone", tone}, {"pickup_circuit", circuit}}));
    };
    // Without the circuit: a second-order low-pass with the knob's Q at tone 1, and a flat peak
    // of quality 0.5 at a tenth of the frequency at tone 0.
    EXPECT_NEAR(gain_of(1, 0).pickup_gain(4000), 3.0, 1e-12);
    EXPECT_NEAR(gain_of(0, 0).pickup_gain(400), 0.5, 1e-12);
    EXPECT_NEAR(gain_of(1, 0).pickup_gain(1e-3), 1.0, 1e-9);

    // The circuit: with the pot open the resonance is the coil's own (gain Q at f0); with it
    // shorted the tone capacitor joins the coil's and the resonance falls by sqrt(C / (C + Ct)).
    const auto peak = [](const PluckSetup& s) {
        double best_f = 0, best = 0;
        for (double f = 100; f < 10000; f *= 1.0005)
            if (s.pickup_gain(f) > best) best = s.pickup_gain(f), best_f = f;
        return std::pair{best_f, best};
    };
    EXPECT_NEAR(gain_of(1, 1).pickup_gain(4000), 3.0, 0.03);
    EXPECT_NEAR(peak(gain_of(0, 1)).first, 4000 * std::sqrt(7e-10 / (7e-10 + 2.2e-8)), 5);
    EXPECT_NEAR(gain_of(0.5, 1).pickup_gain(1e-3), 1.0, 1e-9);
}

TEST(Pluck, PluckIntoEqualsPluckWithAndReusesItsList) {
    const PluckSetup setup(korvane_test::knobs({{"pluck_spread", 0.03}, {"pick_attack", 3}, {"low_fast", 0.4}, {"pluck_flesh", 3000},
                             {"pickup_coils", 0.03}, {"string_plain_knee", 3000}, {"string_plain_bend", 9000},
                             {"string_wound_bend", 7000}, {"body_mix", 1}, {"body_modes", 3}}));
    std::vector<PluckOptions> options(7);
    options[1].palm = korvane_core::pluck::PalmMute{150, 0.03, 0.05};
    options[2].harmonic = 3;
    options[2].key_override = 45;
    options[3].twin = korvane_core::pluck::TwinOverride{0.6, 14};
    options[3].boost = 4;
    options[3].pluck_point = 0.24;
    options[4].extra_decay = 230.2333;
    options[4].level_db = -12;
    options[4].touch_width = 6;
    options[5].palm = korvane_core::pluck::PalmMute{150, 0.0, 0.0};  // a point-like palm
    options[6].harmonic = 5;

    Pluck out;
    out.partials.reserve(PluckSetup::kMaxEntries);
    for (std::size_t i = 0; i < options.size(); ++i) {
        for (std::uint8_t key : {40, 57, 76, 100}) {
            const auto string = static_cast<std::size_t>(key % 6);
            const auto expected = setup.pluck_with(key, static_cast<std::uint8_t>(30 + 13 * i), string, 44100, options[i]);
            korvane_test::CountAllocations count;
            setup.pluck_into(key, static_cast<std::uint8_t>(30 + 13 * i), string, 44100, options[i], out);
            EXPECT_EQ(count.count(), 0u);
            ASSERT_EQ(out, expected) << i << " " << int{key};
        }
    }
}

TEST(Pluck, TwinDecayFollowsLifeAndTheResultCarriesTheStringValues) {
    for (const auto& [life, decay] : {std::pair{0.0, 3.0}, {0.25, 3.0 - 3.4 * 0.25}, {0.5, 1.3}, {1.0, 1.2}}) {
        const PluckSetup setup(korvane_test::knobs({{"string_life", life}, {"string_polar", 1.2}, {"pitch_glide", 12}}));
        const auto pluck = setup.pluck_with(60, 127, 3, 48000, {});
        EXPECT_NEAR(pluck.twin_decay, decay, 1e-15) << life;
        EXPECT_EQ(pluck.twin_share, setup.string_double);
        EXPECT_NEAR(pluck.twin_ratio, std::pow(2.0, 1.2 / 1200), 1e-15);
        EXPECT_NEAR(pluck.glide, std::pow(2.0, 12.0 / 1200) - 1, 1e-15);
        EXPECT_EQ(pluck.seed, 3u);
        EXPECT_EQ(pluck.life, life);
        EXPECT_EQ(pluck.release, setup.string_release);
    }
}

TEST(PluckDeathTest, StringBeyondTheSetStops) {
    const PluckSetup setup(korvane_test::knobs({{"string_count", 4}}));
    EXPECT_DEATH(setup.pluck_with(50, 100, 4, 48000, {}), "string index 4");
}

// A voice's room is sized from most_entries: a pluck with more entries would grow its list on the
// audio thread. Every key, string, velocity and touched harmonic of a set-up stays within it, the
// lowest notes with every partial number under the top frequency.
TEST(Pluck, MostEntriesBoundsEveryPluckOfTheSetUp) {
    struct Case {
        double pick_attack, low_fast;
        std::size_t most;
    };
    for (const Case c : {Case{0, 0, 192}, Case{3, 0, 192}, Case{0, 0.5, 192}, Case{3, 0.5, 288}}) {
        const PluckSetup setup(korvane_test::knobs(
            {{"pick_attack", c.pick_attack}, {"pick_attack_hz", 1000}, {"low_fast", c.low_fast}, {"string_stiffness", 0}}));
        EXPECT_EQ(setup.most_entries(), c.most) << c.pick_attack << " " << c.low_fast;
        std::size_t largest = 0;
        for (int key = 21; key <= 108; ++key)
            for (std::size_t string = 0; string < setup.strings.count(); ++string)
                for (const std::uint8_t velocity : {1, 127})
                    for (const std::uint64_t harmonic : {1, 2, 3}) {
                        PluckOptions options;
                        options.harmonic = harmonic;
                        const auto pluck = setup.pluck_with(static_cast<std::uint8_t>(key), velocity, string, 48000, options);
                        largest = std::max(largest, pluck.partials.size());
                    }
        EXPECT_LE(largest, setup.most_entries()) << c.pick_attack << " " << c.low_fast;
        // The lowest plucks come near it: the bound is not loose by a whole entry a number (but
        // where the fast share, which splits only the partials below 500 Hz, sets it).
        if (c.low_fast == 0) {
            EXPECT_GT(largest, setup.most_entries() - PluckSetup::kMaxPartialNumbers) << c.pick_attack;
        }
    }
}
