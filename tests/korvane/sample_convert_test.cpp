#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "korvane/files/sample_convert.hpp"

namespace {

// The run converter, four samples at a time with the rest one by one, against the sample
// converter, which rounds with the library: every value in every lane and in the rest, at both
// depths. The values are the limits, what lies past them, NaN, infinities, zeros of both signs,
// the smallest numbers, and floats on and beside the halfway points between integers, where a
// wrong correction shows.
TEST(SampleConvert, RunsGiveTheIntegersOfTheSamplesOneByOne) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> values = {0.0f,  -0.0f, 1.0f,  -1.0f, 1.0000001f, -1.0000001f, 3.0f, -3.0f,
                                 inf,   -inf,  std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min(),
                                 -std::numeric_limits<float>::min(), 0.99999994f, -0.99999994f};
    for (const unsigned bits : {16u, 24u}) {
        const float scale = korvane::full_scale(bits);
        for (const double k : {0.0, 1.0, 2.0, 1000.0, 16383.0, 4194303.0, 8388605.0}) {
            for (const double sign : {1.0, -1.0}) {
                const auto halfway = static_cast<float>(sign * (k + 0.5) / scale);
                values.push_back(halfway);
                values.push_back(std::nextafter(halfway, 2.0f));
                values.push_back(std::nextafter(halfway, -2.0f));
            }
        }
    }
    for (const unsigned bits : {16u, 24u}) {
        const float scale = korvane::full_scale(bits);
        // Shifted by 0 to 4 places, so that each value meets each lane and the rest.
        for (std::size_t shift = 0; shift < 5; ++shift) {
            std::vector<float> run(shift, 0.25f);
            run.insert(run.end(), values.begin(), values.end());
            std::vector<std::int32_t> got(run.size(), -1);
            korvane::to_pcm(run, scale, got.data());
            for (std::size_t i = 0; i < run.size(); ++i) {
                ASSERT_EQ(got[i], korvane::to_pcm(run[i], scale)) << bits << " bits, shift " << shift << ", " << run[i];
            }
        }
    }
}

}  // namespace
