#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "korvane_core/audio/resample.hpp"
#include "support/float_bits.hpp"
#include "support/noise.hpp"

namespace {

using korvane_core::audio::resample;
using korvane_core::audio::Resampler;

// Catmull-Rom through the four frames around x = k * from / to, in long double, with the
// neighbours held inside the file: the conversion's reference, written from the formula.
std::vector<float> reference(const std::vector<float>& interleaved, int channel, long double from, long double to,
                             std::size_t count) {
    const std::size_t frames = interleaved.size() / 2;
    const auto at = [&](long double j) {
        const std::size_t i = j < 0 ? 0 : std::min(static_cast<std::size_t>(j), frames - 1);
        return static_cast<long double>(interleaved[2 * i + static_cast<std::size_t>(channel)]);
    };
    std::vector<float> out(count);
    for (std::size_t k = 0; k < count; ++k) {
        const long double x = static_cast<long double>(k) * (from / to);
        const long double i = std::floor(x);
        const long double t = x - i;
        const long double p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
        const long double c1 = 0.5L * (p2 - p0);
        const long double c2 = p0 - 2.5L * p1 + 2.0L * p2 - 0.5L * p3;
        const long double c3 = -0.5L * p0 + 1.5L * p1 - 1.5L * p2 + 0.5L * p3;
        out[k] = static_cast<float>(((c3 * t + c2) * t + c1) * t + p1);
    }
    return out;
}

// One float step either way: double and long double may round a value that lies on the edge
// between two floats differently.
bool within_one_step(float a, float b) { return a == b || std::nextafter(a, b) == b; }

TEST(Resample, FollowsCatmullRomAtEveryRateRatio) {
    struct Case {
        std::uint32_t from;
        double to;
        std::size_t expected_count;  // floor((frames - 2) * to / from), the tighter bound here
    };
    constexpr std::size_t frames = 20000;
    const auto samples = korvane_test::noise(2 * frames, 66);
    for (const Case c : {Case{44100, 48000.0, (frames - 2) * 480 / 441}, Case{48000, 44100.0, (frames - 2) * 441 / 480},
                         Case{96000, 48000.0, (frames - 2) / 2}}) {
        const auto out = resample(samples, c.from, c.to);
        ASSERT_EQ(out.left.size(), c.expected_count) << c.from;
        ASSERT_EQ(out.right.size(), c.expected_count) << c.from;
        const auto left = reference(samples, 0, c.from, c.to, c.expected_count);
        const auto right = reference(samples, 1, c.from, c.to, c.expected_count);
        for (std::size_t k = 0; k < c.expected_count; ++k) {
            ASSERT_TRUE(within_one_step(out.left[k], left[k])) << c.from << " frame " << k;
            ASSERT_TRUE(within_one_step(out.right[k], right[k])) << c.from << " frame " << k;
        }
    }
}

TEST(Resample, EqualRatesKeepEverySampleAndOddSamplesMakeNoFrame) {
    auto samples = korvane_test::noise(2001, 7);
    samples[4] = -0.0f;
    samples[5] = std::nanf("");
    const auto out = resample(samples, 48000, 48000.9);  // the asked rate is cut to whole Hz
    ASSERT_EQ(out.left.size(), 1000u);
    std::vector<float> left, right;
    for (std::size_t k = 0; k < 1000; ++k) {
        left.push_back(samples[2 * k]);
        right.push_back(samples[2 * k + 1]);
    }
    EXPECT_EQ(korvane_test::float_bits(out.left), korvane_test::float_bits(left));
    EXPECT_EQ(korvane_test::float_bits(out.right), korvane_test::float_bits(right));
}

TEST(Resample, LengthsAtTheEdges) {
    struct Case {
        std::size_t frames;
        std::uint32_t from;
        double to;
        std::size_t count;
    };
    for (const Case c : {
             Case{2, 44100, 48000.0, 0},          // two frames or fewer at another rate give nothing
             Case{3, 44100, 48000.0, 1},          // floor(1 * 48000 / 44100)
             Case{3, 96000, 48000.0, 0},          // floor(1 / 2)
             Case{88200, 44100, 48000.0, 95997},  // floor(88198 * 48000 / 44100)
             Case{88200, 48000, 44100.0, 81031},  // floor(88198 * 44100 / 48000)
             Case{2, 48000, 48000.0, 2},          // equal rates keep even the shortest file
             Case{0, 44100, 48000.0, 0},
             Case{100, 0, 48000.0, 0},            // no time scale: nothing, never an endless clip
             Case{100, 44100, 0.0, 0},
             Case{100, 44100, -1.0, 0},
         }) {
        const auto out = resample(std::vector<float>(2 * c.frames, 0.5f), c.from, c.to);
        EXPECT_EQ(out.left.size(), c.count) << c.frames << " frames " << c.from << " -> " << c.to;
        EXPECT_EQ(out.right.size(), c.count);
    }
}

// A file converted as it is read, in blocks of any length, gives the whole file's conversion bit
// for bit, at its length: the frames made before the end was known and then left out are taken
// back, those that waited for the end are made. Room reserved for the length stays enough.
TEST(Resample, InPiecesAsWhole) {
    struct Rates {
        std::uint32_t from;
        double to;
    };
    const Rates rates[] = {{44100, 48000.0}, {48000, 44100.0}, {96000, 48000.0}, {8000, 192000.0},
                           {768000, 44100.0}, {48000, 48000.0}};
    const std::size_t lengths[] = {0, 1, 2, 3, 4, 5, 9, 2000, 20011};
    const std::vector<std::vector<std::size_t>> cuts = {{1}, {2}, {3}, {5, 1, 64}, {4096}, {1000000}};
    for (const Rates r : rates) {
        for (const std::size_t frames : lengths) {
            const auto samples = korvane_test::noise(2 * frames, frames + r.from);
            const auto whole = resample(samples, r.from, r.to);
            for (const auto& cut : cuts) {
                SCOPED_TRACE(testing::Message() << r.from << " -> " << r.to << ", " << frames << " frames, blocks of "
                                                << cut.front() << (cut.size() > 1 ? " and more" : ""));
                Resampler resampler(r.from, r.to);
                ASSERT_EQ(resampler.frames_for(frames), whole.left.size());
                korvane_core::audio::Channels out;
                const std::size_t room = resampler.frames_for(frames) + Resampler::PROVISIONAL;
                out.left.reserve(room);
                out.right.reserve(room);
                const float* reserved = out.left.data();
                for (std::size_t at = 0, b = 0; at < frames; ++b) {
                    const std::size_t n = std::min(cut[b % cut.size()], frames - at);
                    resampler.add(std::span(samples).subspan(2 * at, 2 * n), out);
                    at += n;
                }
                resampler.finish(out);
                EXPECT_EQ(korvane_test::float_bits(out.left), korvane_test::float_bits(whole.left));
                EXPECT_EQ(korvane_test::float_bits(out.right), korvane_test::float_bits(whole.right));
                EXPECT_EQ(out.left.data(), reserved);  // never outgrew its room
            }
        }
    }
}

}  // namespace
