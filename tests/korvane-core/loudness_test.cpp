#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "korvane_base/simd.hpp"
#include "korvane_base/splitmix.hpp"
#include "korvane_core/loudness/k_weighting.hpp"
#include "korvane_core/loudness/fade.hpp"
#include "korvane_core/loudness/file_level.hpp"
#include "korvane_core/loudness/integrated.hpp"
#include "korvane_core/loudness/true_peak.hpp"

namespace {

using namespace korvane_core::loudness;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

std::vector<float> sine(double amplitude, double frequency, double rate, std::size_t frames, double phase = 0.0) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(amplitude *
                                    std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate + phase));
    return out;
}

double db_to_amplitude(double db) { return std::pow(10.0, db / 20.0); }

TEST(Integrated, SineLevelsReadAsTheirLevel) {
    struct Case {
        double rate;
        double dbfs;
    };
    // K-weighting lifts 1 kHz by about 0.69 dB, which the -0.691 offset takes back.
    const Case cases[] = {{48000.0, 0.0}, {48000.0, -20.0}, {44100.0, -20.0}, {96000.0, -6.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dbfs << " dBFS at " << c.rate);
        const auto s = sine(db_to_amplitude(c.dbfs), 1000.0, c.rate, static_cast<std::size_t>(3 * c.rate));
        EXPECT_NEAR(integrated(s, s, c.rate), c.dbfs, 0.1);
    }
}

TEST(Integrated, QuietPassagesFallUnderTheRelativeGate) {
    const double rate = 48000.0;
    const auto loud = sine(0.1, 1000.0, rate, 10 * 48000);
    const auto quiet = sine(0.1 * db_to_amplitude(-15.0), 1000.0, rate, 10 * 48000);
    std::vector<float> take = loud;
    take.insert(take.end(), quiet.begin(), quiet.end());
    const double loud_alone = integrated(loud, loud, rate);
    ASSERT_NEAR(loud_alone, -20.0, 0.1);
    // Without the relative gate the quiet half would pull the figure down by about 3 dB.
    const double both = integrated(take, take, rate);
    EXPECT_LE(both, loud_alone);
    EXPECT_GE(both, loud_alone - 0.1);
}

TEST(Integrated, NothingMeasurableGivesMinusInfinity) {
    struct Case {
        const char* name;
        std::vector<float> left, right;
        double rate;
        bool finite;
    };
    const auto s = sine(0.5, 1000.0, 48000.0, 19200);
    std::vector<float> with_nan = s;
    with_nan[5000] = NAN_F;
    const std::vector<Case> cases = {
        {"one frame short of a block", std::vector<float>(s.begin(), s.end() - 1), std::vector<float>(s.begin(), s.end() - 1), 48000.0, false},
        {"exactly one block", s, s, 48000.0, true},
        {"the shorter channel counts", s, std::vector<float>(s.begin(), s.end() - 1), 48000.0, false},
        {"silence", std::vector<float>(48000, 0.0f), std::vector<float>(48000, 0.0f), 48000.0, false},
        {"not a number inside", with_nan, s, 48000.0, false},
        {"a rate too low for a hop", s, s, 4.0, false},
        {"a rate that is not a number", s, s, std::nan(""), false},
        // Below 8000 Hz the weighting is not defined well enough to measure: a -6 dBFS sine
        // once read +1266 LUFS at 100 Hz.
        {"100 Hz", sine(0.5, 10.0, 100.0, 300), sine(0.5, 10.0, 100.0, 300), 100.0, false},
        {"4000 Hz", sine(0.5, 1000.0, 4000.0, 12000), sine(0.5, 1000.0, 4000.0, 12000), 4000.0, false},
        {"8000 Hz", sine(0.5, 1000.0, 8000.0, 24000), sine(0.5, 1000.0, 8000.0, 24000), 8000.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double l = integrated(c.left, c.right, c.rate);
        if (c.finite) {
            EXPECT_TRUE(std::isfinite(l));
        } else {
            EXPECT_EQ(l, -INF);
        }
    }
}

// The weighting's gain at `f`, from the analogue shelf and high-pass as BS.1770 publishes them,
// mapped to the rate by the bilinear transform (the frequency axis warped, the response not).
// The high-pass keeps the standard's numerator 1, -2, 1 unscaled, which lifts its pass band by
// 1 + k/Q + k^2 (0.04 dB at 48 kHz, 0.26 dB at 8 kHz).
double weighting_db(double f, double rate) {
    auto stage = [&](double f0, double q, double vh, double vb, bool high_pass) {
        const double k = std::tan(std::numbers::pi * f0 / rate);
        const std::complex<double> p(0.0, std::tan(std::numbers::pi * f / rate) / k);
        const std::complex<double> num = high_pass ? (1.0 + k / q + k * k) * p * p : 1.0 + vb * p / q + vh * p * p;
        return std::abs(num / (1.0 + p / q + p * p));
    };
    const double vh = std::pow(10.0, 3.999843853973347 / 20.0);
    const double shelf = stage(1681.974450955533, 0.7071752369554196, vh, std::pow(vh, 0.4996667741545416), false);
    const double high_pass = stage(38.13547087602444, 0.5003270373238773, 0.0, 0.0, true);
    return 20.0 * std::log10(shelf * high_pass);
}

TEST(Integrated, AtTheLowestMeasuredRateASineReadsItsWeightedLevel) {
    const double rate = 8000.0;
    for (double f : {100.0, 1000.0, 3000.0}) {
        SCOPED_TRACE(f);
        const auto s = sine(0.5, f, rate, 4 * 8000);
        // Both channels at -6.02 dBFS: the mean square sums to A^2, so the reading is its level
        // in dB plus the weighting, less the 0.691 offset.
        EXPECT_NEAR(integrated(s, s, rate), 20.0 * std::log10(0.5) + weighting_db(f, rate) - 0.691, 0.1);
    }
}

TEST(TruePeak, FindsPeaksBetweenSamples) {
    struct Case {
        const char* name;
        std::vector<float> left, right;
        double db;
    };
    // A quarter-rate sine sampled at 45 degrees: every sample is 0.707, the wave reaches 1.
    const auto between = sine(1.0, 12000.0, 48000.0, 4800, std::numbers::pi / 4.0);
    std::vector<float> impulse(100, 0.0f);
    impulse[50] = -0.5f;
    std::vector<float> short_one = {0.0f, 0.25f, 0.0f};
    std::vector<float> with_nan = impulse;
    with_nan[10] = NAN_F;
    const std::vector<Case> cases = {
        {"45-degree quarter-rate sine", between, between, 0.0},
        {"the louder channel wins", std::vector<float>(100, 0.0f), impulse, 20.0 * std::log10(0.5)},
        {"shorter than a window: the samples", short_one, short_one, 20.0 * std::log10(0.25)},
        {"not a number is skipped", with_nan, with_nan, 20.0 * std::log10(0.5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(true_peak_db(c.left, c.right), c.db, 0.1);
    }
    EXPECT_LT(*std::max_element(between.begin(), between.end()), 0.71f);
    EXPECT_EQ(true_peak_db(std::vector<float>(1000, 0.0f), std::vector<float>(1000, 0.0f)), -INF);
    EXPECT_EQ(true_peak_db({}, {}), -INF);
}

// The true peak with the interpolation filter run on every window, written from its definition:
// sixteen-tap windowed sincs at a quarter, a half and three quarters between samples, float sums.
double every_window_peak_db(const std::vector<float>& left, const std::vector<float>& right) {
    static const auto taps = [] {
        std::array<std::array<float, 16>, 3> out{};
        for (int p = 0; p < 3; ++p) {
            for (int t = 0; t < 16; ++t) {
                const double a = std::numbers::pi * (t - 7 - 0.25 * (p + 1));
                out[p][t] = static_cast<float>(std::sin(a) / a * 0.5 * (1.0 + std::cos(a / 8.0)));
            }
        }
        return out;
    }();
    float peak = 0.0f;
    for (const auto* x : {&left, &right}) {
        for (float v : *x)
            if (!std::isnan(v)) peak = std::max(peak, std::abs(v));
        for (std::size_t k = 0; k + 16 <= x->size(); ++k) {
            for (const auto& tap : taps) {
                float sum = 0.0f;
                for (std::size_t t = 0; t < 16; ++t) sum += tap[t] * (*x)[k + t];
                if (!std::isnan(sum)) peak = std::max(peak, std::abs(sum));
            }
        }
    }
    return peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -INF;
}

TEST(TruePeak, NeverReadsBelowTheFilterOnEveryWindow) {
    // Sums of four sines between 5 and 20 kHz swing between samples by far more than their
    // middle samples suggest; skipping windows by such a guess read up to 0.18 dB low.
    korvane_base::SplitMix64 rng(2024);
    const auto bright = [&] {
        std::vector<float> x(480);
        double f[4], a[4], ph[4];
        for (int j = 0; j < 4; ++j) {
            f[j] = 5000.0 + 15000.0 * rng.uniform();
            a[j] = 0.1 + 0.2 * rng.uniform();
            ph[j] = 2.0 * std::numbers::pi * rng.uniform();
        }
        for (std::size_t i = 0; i < x.size(); ++i) {
            double v = 0.0;
            for (int j = 0; j < 4; ++j) v += a[j] * std::sin(2.0 * std::numbers::pi * f[j] * static_cast<double>(i) / 48000.0 + ph[j]);
            x[i] = static_cast<float>(v);
        }
        return x;
    };
    for (int n = 0; n < 2000; ++n) {
        const auto left = bright();
        const auto right = bright();
        ASSERT_EQ(true_peak_db(left, right), every_window_peak_db(left, right)) << "signal " << n;
    }
    // The fixed cases too, a NaN sample and an infinite one among them.
    std::vector<float> odd(200, 0.0f);
    odd[20] = NAN_F;
    odd[90] = 0.3f;
    odd[91] = -0.3f;
    EXPECT_EQ(true_peak_db(odd, odd), every_window_peak_db(odd, odd));
    odd[150] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(true_peak_db(odd, odd), INF);
    const auto between = sine(1.0, 12000.0, 48000.0, 4800, std::numbers::pi / 4.0);
    EXPECT_EQ(true_peak_db(between, between), every_window_peak_db(between, between));
}

// Signals for the vector kernels, each a left and right: silence, full scale, the denormal range,
// noise, and lengths that leave every kind of tail after the last whole register of windows.
struct Signal {
    const char* what;
    std::vector<float> left, right;
};
std::vector<Signal> kernel_signals() {
    korvane_base::SplitMix64 rng(0x5e2);
    const auto noise = [&](std::size_t n, double level) {
        std::vector<float> x(n);
        for (auto& v : x) v = static_cast<float>(level * (2.0 * rng.uniform() - 1.0));
        return x;
    };
    std::vector<float> alternating(301), rising = noise(3000, 1e-3);
    for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? -1.0f : 1.0f;
    const auto burst = noise(200, 0.9);
    std::copy(burst.begin(), burst.end(), rising.begin() + 2000);
    std::vector<Signal> out = {
        {"silence", std::vector<float>(1000, 0.0f), std::vector<float>(1000, -0.0f)},
        {"full scale", alternating, std::vector<float>(301, 1.0f)},
        {"denormal range", noise(999, 1e-39), noise(999, 1e-44)},
        {"noise", noise(4801, 1.0), noise(4801, 0.5)},
        {"quiet, then a burst", rising, noise(3000, 1e-4)},
    };
    for (std::size_t n : {1u, 15u, 16u, 17u, 19u, 23u, 24u, 25u, 31u, 4097u})
        out.push_back({"noise of an odd length", noise(n, 0.7), noise(n, 0.7)});
    return out;
}

// The peak found a register of windows at a time, with AVX2 and with the portable SSE2 kernel,
// is the one the filter run on every window finds, whole and in pieces.
TEST(TruePeak, VectorKernelsFindWhatEveryWindowFinds) {
    for (const bool portable : {false, true}) {
        korvane_base::simd::force_portable(portable);
        for (const Signal& s : kernel_signals()) {
            SCOPED_TRACE(fmt::format("{}, {} samples{}", s.what, s.left.size(), portable ? ", portable" : ""));
            const double want = every_window_peak_db(s.left, s.right);
            EXPECT_EQ(true_peak_db(s.left, s.right), want);
            TruePeakMeter pieces;
            for (std::size_t at = 0; at < s.left.size(); at += 7) {
                const std::size_t n = std::min<std::size_t>(7, s.left.size() - at);
                pieces.add(std::span(s.left).subspan(at, n), std::span(s.right).subspan(at, n));
            }
            EXPECT_EQ(pieces.db(), want);
        }
    }
    korvane_base::simd::force_portable(false);
}

// Both channels filtered in one register give each channel's own filter's output to the bit.
TEST(KWeighting, BothChannelsAtOnceMatchEachChannelAlone) {
    for (const double rate : {44100.0, 48000.0}) {
        for (const Signal& s : kernel_signals()) {
            SCOPED_TRACE(fmt::format("{}, {} samples at {}", s.what, s.left.size(), rate));
            KWeighting left(rate), right(rate);
            StereoKWeighting both(rate);
            for (std::size_t i = 0; i < s.left.size(); ++i) {
                const double yl = left.run(s.left[i]);
                const double yr = right.run(s.right[i]);
                const double want = yl * yl + yr * yr;
                const double got = both.energy(s.left[i], s.right[i]);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << "frame " << i;
            }
        }
    }
}

// A file is measured as it is read, block by block: every way of cutting a take into blocks gives
// the whole take's numbers bit for bit. The take is quiet first and loud late, so the true peak's
// threshold grows as the blocks come, and plucks straddle the hops and the filter's windows.
TEST(MeasuredInPieces, EveryCutGivesTheWholeTakesNumbers) {
    constexpr double rate = 44100.0;
    const std::size_t frames = 7 * 44100 + 1234;
    std::vector<float> left(frames), right(frames);
    korvane_base::SplitMix64 rng(1770);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double level = t < 3.0 ? 0.01 : 0.5 * std::exp(-3.0 * std::fmod(t, 0.5));
        left[i] = static_cast<float>(level * std::sin(2.0 * std::numbers::pi * 440.0 * t) + 0.01 * (rng.uniform() - 0.5));
        right[i] = static_cast<float>(level * std::sin(2.0 * std::numbers::pi * 9300.0 * t + 1.0));
    }
    // The loudest moment lies between samples, in the take's last windows: a quarter-rate sine
    // sampled at 45 degrees, every sample 0.67 and the wave reaching 0.95.
    const auto burst = sine(0.95, rate / 4.0, rate, 24, std::numbers::pi / 4.0);
    std::copy(burst.begin(), burst.end(), right.end() - 26);
    left[5 * 44100] = NAN_F;
    const double whole_lufs = integrated(left, right, rate);
    const double whole_peak = true_peak_db(left, right);
    ASSERT_EQ(whole_peak, every_window_peak_db(left, right));
    ASSERT_TRUE(std::isfinite(whole_lufs));
    ASSERT_GT(whole_peak, 20.0 * std::log10(0.9));

    // Steady blocks of every kind of length, and a mix of lengths below and above a window.
    const std::vector<std::vector<std::size_t>> cuts = {{1}, {7}, {15}, {16}, {17}, {4409, 4410, 4411}, {65536}, {frames},
                                                        {3, 1, 40, 2, 15, 16, 100000}};
    for (const auto& lengths : cuts) {
        SCOPED_TRACE(fmt::format("blocks of {}", fmt::join(lengths, ", ")));
        IntegratedMeter loudness(rate);
        TruePeakMeter peak;
        for (std::size_t at = 0, b = 0; at < frames; ++b) {
            const std::size_t n = std::min(lengths[b % lengths.size()], frames - at);
            loudness.add(std::span(left).subspan(at, n), std::span(right).subspan(at, n));
            peak.add(std::span(left).subspan(at, n), std::span(right).subspan(at, n));
            at += n;
        }
        EXPECT_EQ(loudness.lufs(), whole_lufs);
        EXPECT_EQ(peak.db(), whole_peak);
    }
}

TEST(Fade, FadesOnlyATakeThatStillSounds) {
    struct Case {
        const char* name;
        std::size_t frames;
        float tail_sample;
        bool faded;
    };
    const Case cases[] = {
        {"a sample at 0.0001 sounds", 96000, 0.0001f, true},
        {"0.00009 is quiet", 96000, 0.00009f, false},
        {"not a number sounds", 96000, NAN_F, true},
        {"a take longer than the fade", 240000, 0.5f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> left(c.frames, 0.5f), right(c.frames, 0.0f);
        std::fill(left.end() - 4800, left.end(), 0.0f);
        left[c.frames - 100] = c.tail_sample;
        const auto before = left;
        EXPECT_EQ(fade_out_if_sounding(left, right, 48000.0), c.faded);
        if (!c.faded) {
            EXPECT_EQ(left, before);
            continue;
        }
        const std::size_t fade = std::min<std::size_t>(c.frames, 192000);
        const std::size_t first = c.frames - fade;
        if (first > 0) {
            EXPECT_EQ(left[first - 1], 0.5f);  // untouched before the fade
        }
        // The first faded frame keeps nearly its level; the fade ends at 0.
        EXPECT_NEAR(left[first], 0.5f, 1e-6f);
        EXPECT_NEAR(left[first + fade / 2 - 1], 0.25f, 1e-3f);
        EXPECT_EQ(left.back(), 0.0f);
    }
    std::vector<float> none;
    EXPECT_FALSE(fade_out_if_sounding(none, none, 48000.0));
}

// A quiet 1 kHz bed with one sample-exact spike: the spike sets the true peak (a lone sample's
// interpolated neighbours stay under it), the bed the loudness.
std::vector<float> bed_with_spike(double bed_dbfs, double spike_dbfs, std::size_t frames = 5 * 48000) {
    auto take = sine(db_to_amplitude(bed_dbfs), 1000.0, 48000.0, frames);
    take[frames / 2] = static_cast<float>(db_to_amplitude(spike_dbfs));
    return take;
}

TEST(FileLevelReports, EngineLevelMeasuresOnly) {
    struct Case {
        double spike_db;
        bool clipped;
    };
    const Case cases[] = {{0.4, true}, {0.0, false}, {-3.0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spike_db);
        auto left = bed_with_spike(-20.0, c.spike_db);
        auto right = left;
        const auto before = left;
        const auto report = FileLevel::EngineLevel().apply(left, right, 48000.0);
        EXPECT_EQ(left, before);
        const auto expected =
            fmt::format("{:.1f} LUFS, true peak {:+.1f} dB, at its own level{}", integrated(left, right, 48000.0),
                        c.spike_db, c.clipped ? " CLIPPED: lower the levels (gain, or the layers')" : "");
        EXPECT_EQ(report, expected);
    }
    std::vector<float> zeros(48000, 0.0f), zeros_right(48000, 0.0f);
    EXPECT_EQ(FileLevel::EngineLevel().apply(zeros, zeros_right, 48000.0),
              "-inf LUFS, true peak -inf dB, at its own level");
}

TEST(FileLevelReports, PeakPutsTheTruePeakAtMinusOne) {
    auto left = bed_with_spike(-30.0, -7.3);
    auto right = left;
    const auto before = left;
    const auto report = FileLevel::Peak().apply(left, right, 48000.0);
    const float factor = static_cast<float>(std::pow(10.0, 6.3 / 20.0));
    EXPECT_EQ(left[before.size() / 2], before[before.size() / 2] * factor);
    EXPECT_EQ(left[1], before[1] * factor);
    EXPECT_NEAR(true_peak_db(left, right), -1.0, 1e-4);
    EXPECT_EQ(report,
              fmt::format("{:.1f} LUFS, true peak -1.0 dB (+6.3 dB, no limiting)", integrated(left, right, 48000.0)));
}

TEST(FileLevelReports, SilenceIsLeftAlone) {
    for (const auto& level : {FileLevel::Peak(), FileLevel::Lufs(-14.0)}) {
        std::vector<float> left(48000, 0.0f), right(48000, 0.0f);
        EXPECT_EQ(level.apply(left, right, 48000.0), "silence");
        EXPECT_EQ(left, std::vector<float>(48000, 0.0f));
    }
}

TEST(FileChoices, ListsInOrderWithTheirValues) {
    ASSERT_EQ(FILE_LEVELS.size(), 5u);
    EXPECT_EQ(FILE_LEVELS[0].label, "-14 LUFS");
    EXPECT_EQ(FILE_LEVELS[0].value, FileLevel::Lufs(-14.0));
    EXPECT_EQ(FILE_LEVELS[1].value.target(), -16.0);
    EXPECT_EQ(FILE_LEVELS[2].value.target(), -18.0);
    EXPECT_EQ(FILE_LEVELS[3].label, "peak -1 dB");
    EXPECT_EQ(FILE_LEVELS[3].value.kind(), FileLevel::Kind::Peak);
    EXPECT_EQ(FILE_LEVELS[4].label, "engine level");
    EXPECT_EQ(FILE_LEVELS[4].value.kind(), FileLevel::Kind::EngineLevel);
    ASSERT_EQ(FILE_ENDINGS.size(), 2u);
    EXPECT_EQ(FILE_ENDINGS[0].label, "fade out");
    EXPECT_EQ(FILE_ENDINGS[0].value, FileEnding::FadeOut);
    EXPECT_EQ(static_cast<int>(FILE_ENDINGS[1].value), 1);
    EXPECT_EQ(FILE_ENDINGS[1].label, "ring out");
}

}  // namespace
