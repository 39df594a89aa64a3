#include "korvane_core/loudness/level_to.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "korvane_core/loudness/file_level.hpp"
#include "korvane_core/loudness/integrated.hpp"
#include "korvane_core/loudness/true_peak.hpp"

namespace {

using namespace korvane_core::loudness;

constexpr double RATE = 48000.0;
constexpr char AS_LOUD[] = " (as loud as it goes with its peaks held to the limiter's most)";

double amplitude(double db) { return std::pow(10.0, db / 20.0); }

// A 1 kHz bed (its level in dBFS is its loudness in LUFS, within 0.1) with a lone spike that
// sets the true peak without moving the loudness.
std::vector<float> bed_with_spike(double bed_db, double spike_db, std::size_t frames = 6 * 48000) {
    std::vector<float> take(frames);
    for (std::size_t i = 0; i < frames; ++i)
        take[i] = static_cast<float>(amplitude(bed_db) * std::sin(2.0 * std::numbers::pi * 1000.0 * i / RATE));
    take[frames / 3] = static_cast<float>(amplitude(spike_db));
    return take;
}

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

TEST(LevelTo, ReachesTheTargetOrTheCap) {
    struct Case {
        const char* name;
        double bed_db, spike_db, target;
        bool at_most;
        bool limited;
    };
    const Case cases[] = {
        // G = +6 dB: the spike lands at -4 dB, nothing to limit, the first pass ends it.
        {"quiet take with room", -20.0, -10.0, -14.0, false, false},
        // G would be +16 dB but the cap is -1 - (-1) + 12 = +12: out of reach.
        {"peaky take beyond the cap", -30.0, -1.0, -14.0, true, true},
        // Louder than the target: turned down, nothing limited.
        {"loud take turned down", -8.0, -6.0, -14.0, false, false},
        // Reachable, but only with the spike pushed into the limiter.
        {"reachable by limiting", -20.0, -3.0, -14.0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto left = bed_with_spike(c.bed_db, c.spike_db);
        auto right = left;
        const std::size_t frames = left.size();
        const double before = integrated(left, right, RATE);
        const double cap = -1.0 - true_peak_db(left, right) + 12.0;

        const auto done = level_to(left, right, RATE, c.target);
        ASSERT_TRUE(done.has_value());
        EXPECT_EQ(left.size(), frames);
        EXPECT_EQ(right.size(), frames);
        EXPECT_DOUBLE_EQ(done->before_lufs, before);
        EXPECT_EQ(done->at_most, c.at_most);
        EXPECT_LE(done->peak_db, -1.0);
        EXPECT_LE(true_peak_db(left, right), -1.0 + 1e-3);
        EXPECT_NEAR(done->after_lufs, integrated(left, right, RATE), 1e-3);
        EXPECT_LE(done->gain_db, cap + 1e-9);
        if (c.at_most) {
            EXPECT_DOUBLE_EQ(done->gain_db, cap);
            EXPECT_LT(done->after_lufs, c.target);
            EXPECT_TRUE(ends_with(done->says(), AS_LOUD)) << done->says();
        } else {
            EXPECT_NEAR(done->after_lufs, c.target, 0.05);
            EXPECT_FALSE(ends_with(done->says(), AS_LOUD)) << done->says();
        }
        EXPECT_EQ(done->limit_db >= 0.05, c.limited) << done->limit_db;
        EXPECT_EQ(done->says().find("no limiting") != std::string::npos, !c.limited) << done->says();
        if (c.target < before) {
            EXPECT_LT(done->gain_db, 0.0);
            EXPECT_NE(done->says().find("(-"), std::string::npos) << done->says();
        }
    }
}

TEST(LevelTo, PeaksBetweenSamplesBringTheCeilingDown) {
    // A quarter-rate sine sampled at 45 degrees peaks 3 dB above its samples, so a limiter that
    // holds the samples at -1 dB lets the true peak through: each pass lowers the ceiling by the
    // excess plus 0.02 dB, and the steady tone then settles 0.02 dB under -1 dBTP, with no trim.
    std::vector<float> left(6 * 48000);
    for (std::size_t i = 0; i < left.size(); ++i)
        left[i] = static_cast<float>(0.1 * std::sin(std::numbers::pi / 2.0 * static_cast<double>(i) + std::numbers::pi / 4.0));
    auto right = left;
    const auto done = level_to(left, right, RATE, 3.0);  // louder than a tone held to -1 dBTP can be
    ASSERT_TRUE(done.has_value());
    EXPECT_NEAR(done->peak_db, -1.02, 0.005);
    EXPECT_NEAR(true_peak_db(left, right), done->peak_db, 1e-9);
    EXPECT_NEAR(done->after_lufs, integrated(left, right, RATE), 1e-9);
    EXPECT_GT(done->limit_db, 0.05);
    EXPECT_EQ(done->limited_share, 1.0);
    EXPECT_FALSE(done->at_most);  // the gain never met its cap; the passes ran out
}

TEST(LevelTo, UnmeasurableTakesAreLeftAsTheyAre) {
    struct Case {
        const char* name;
        std::vector<float> take;
    };
    const std::vector<Case> cases = {
        {"silence", std::vector<float>(48000, 0.0f)},
        {"shorter than one block", bed_with_spike(-20.0, -10.0, 19199)},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto left = c.take;
        auto right = c.take;
        EXPECT_FALSE(level_to(left, right, RATE, -14.0).has_value());
        EXPECT_EQ(left, c.take);
        EXPECT_EQ(right, c.take);
    }
}

TEST(LevelTo, FileLevelLufsReportsTheSameLine) {
    auto left = bed_with_spike(-20.0, -10.0);
    auto right = left;
    auto left2 = left, right2 = right;
    const auto report = FileLevel::Lufs(-14.0).apply(left, right, RATE);
    const auto done = level_to(left2, right2, RATE, -14.0);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(report, done->says());
    EXPECT_EQ(left, left2);
    // The bed measures about -20 LUFS and the spike ends at about -4 dB.
    EXPECT_EQ(report, "-14.0 LUFS, true peak -4.0 dB (+6.0 dB from -20.0 LUFS; no limiting)");
}

TEST(Levelled, SaysTheReportLine) {
    struct Case {
        Levelled levelled;
        const char* text;
    };
    const Case cases[] = {
        {{-20.8, -14.0, -3.2, 6.8, 0.0, 0.0, false}, "-14.0 LUFS, true peak -3.2 dB (+6.8 dB from -20.8 LUFS; no limiting)"},
        {{-8.04, -14.04, -6.0, -6.0, 0.049, 0.5, false},
         "-14.0 LUFS, true peak -6.0 dB (-6.0 dB from -8.0 LUFS; no limiting)"},
        {{-20.0, -14.0, -1.0, 0.0, 0.05, 0.25, false},
         "-14.0 LUFS, true peak -1.0 dB (+0.0 dB from -20.0 LUFS; limiter up to 0.1 dB, at work 25% of the time)"},
        {{-30.0, -16.4, -1.0, 12.0, 6.3, 0.014, true},
         "-16.4 LUFS, true peak -1.0 dB (+12.0 dB from -30.0 LUFS; limiter up to 6.3 dB, at work 1% of the time)"
         " (as loud as it goes with its peaks held to the limiter's most)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.levelled.says(), c.text);
}

}  // namespace
