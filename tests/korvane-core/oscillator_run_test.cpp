#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "korvane_base/simd.hpp"
#include "korvane_base/splitmix.hpp"
#include "korvane_core/stream/oscs.hpp"

namespace oscs = korvane_core::stream::oscs;

namespace {

struct Phasors {
    std::vector<double> re, im, c, s;
};

// Oscillators of mixed sizes, speeds and decays, in arrays of the room a run reads.
Phasors phasors(std::uint64_t seed) {
    korvane_base::SplitMix64 rng{seed};
    Phasors p;
    for (std::size_t j = 0; j < oscs::ROOM; ++j) {
        const double angle = 0.002 + 0.5 * rng.uniform();
        const double shrink = 1.0 - 1e-4 * rng.uniform();
        p.c.push_back(shrink * std::cos(angle));
        p.s.push_back(shrink * std::sin(angle));
        p.re.push_back(rng.uniform() - 0.5);
        p.im.push_back(0.1 * (rng.uniform() - 0.5));
    }
    return p;
}

// The bank as its contract states it, one oscillator and one sample at a time: into each sample
// every quad's (o0 + o1) + (o2 + o3), then every single one's value.
std::vector<double> reference(Phasors& p, std::size_t count, std::vector<double> out) {
    const std::size_t quads = count / 4;
    for (double& y : out) {
        std::vector<double> now(count);
        for (std::size_t j = 0; j < count; ++j) {
            const double r = p.c[j] * p.re[j] - p.s[j] * p.im[j];
            p.im[j] = p.s[j] * p.re[j] + p.c[j] * p.im[j];
            p.re[j] = r;
            now[j] = p.im[j];
        }
        for (std::size_t k = 0; k < quads; ++k) y += (now[4 * k] + now[4 * k + 1]) + (now[4 * k + 2] + now[4 * k + 3]);
        for (std::size_t j = 4 * quads; j < count; ++j) y += now[j];
    }
    return out;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b, std::size_t n) {
    return std::memcmp(a.data(), b.data(), n * sizeof(double)) == 0;
}

}  // namespace

// Every length of run, over spans of odd and even length (the AVX2 run takes two samples a
// round), on both paths: the samples added and the phasors left behind are those of the
// reference to the bit.
TEST(OscillatorRun, EveryCountGivesTheReferenceBitForBit) {
    for (const bool portable : {false, true}) {
        if (!portable && !korvane_base::simd::has_avx2()) continue;
        for (std::size_t count = 0; count <= oscs::MOST; ++count) {
            for (const std::size_t length : {1u, 2u, 7u, 32u}) {
                SCOPED_TRACE(testing::Message() << (portable ? "portable, " : "AVX2, ") << count << " oscillators, "
                                                << length << " samples");
                Phasors expected = phasors(count * 100 + length);
                Phasors got = expected;
                std::vector<double> start(length);
                for (std::size_t t = 0; t < length; ++t) start[t] = 0.25 * static_cast<double>(t) - 1.0;
                const auto want = reference(expected, count, start);
                std::vector<double> out = start;
                (portable ? oscs::run_portable : oscs::run_avx2)(got.re.data(), got.im.data(), got.c.data(),
                                                                  got.s.data(), count, out);
                EXPECT_TRUE(same_bits(out, want, length));
                EXPECT_TRUE(same_bits(got.re, expected.re, count));
                EXPECT_TRUE(same_bits(got.im, expected.im, count));
            }
        }
    }
}
