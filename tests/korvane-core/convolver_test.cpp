#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "korvane_base/simd.hpp"
#include "korvane_core/stream/conv.hpp"
#include "korvane_core/stream/conv_mac.hpp"
#include "korvane_core/stream/conv_staged.hpp"
#include "support/alloc_counter.hpp"
#include "support/noise.hpp"

namespace conv = korvane_core::stream::conv;
using conv::Convolver;

namespace {

constexpr std::size_t kBlock = 1024;

using korvane_test::noise;

// Linear convolution in double, cut to the input's length. Skips zero input samples, which keeps
// long responses driven by sparse input cheap. Plain pointers and a bound worked out once: the
// tests are built unoptimised, where every element access through the vectors is a call, and
// this loop is most of the convolver tests' time.
std::vector<double> direct(const std::vector<float>& x, const std::vector<float>& h) {
    std::vector<double> y(x.size(), 0.0);
    const float* const xs = x.data();
    const float* const hs = h.data();
    double* const ys = y.data();
    const std::size_t n = x.size();
    for (std::size_t j = 0; j < n; ++j) {
        if (xs[j] == 0.0f) continue;
        const double xj = xs[j];
        const std::size_t m = std::min(h.size(), n - j);
        double* const out = ys + j;
        for (std::size_t s = 0; s < m; ++s) out[s] += xj * hs[s];
    }
    return y;
}

// piece 0: block mode (x must be whole blocks); otherwise pieces of that length.
std::vector<float> run(Convolver& c, const std::vector<float>& x, std::size_t piece) {
    std::vector<float> y(x.size(), 12345.0f);  // a sample left unwritten shows up at once
    const std::size_t step = piece == 0 ? kBlock : piece;
    for (std::size_t at = 0; at < x.size(); at += step) {
        const std::size_t len = std::min(step, x.size() - at);
        const std::span<const float> in(x.data() + at, len);
        const std::span<float> out(y.data() + at, len);
        if (piece == 0)
            c.process(in, out);
        else
            c.process_chunk(in, out);
    }
    return y;
}

// Largest deviation relative to the reference's peak, so that a wrong sample anywhere counts.
double relative_error(const std::vector<float>& y, const std::vector<double>& ref) {
    double peak = 0.0, worst = 0.0;
    for (std::size_t k = 0; k < ref.size(); ++k) {
        peak = std::max(peak, std::abs(ref[k]));
        worst = std::max(worst, std::abs(double{y[k]} - ref[k]));
    }
    return peak > 0.0 ? worst / peak : worst;
}

// Bursts of noise and lone impulses separated by silence, so silence tracking and the ring's
// skipped slots are exercised between them.
std::vector<float> sparse_input(std::size_t length) {
    std::vector<float> x(length, 0.0f);
    const auto burst = noise(600, 7);
    std::copy(burst.begin(), burst.end(), x.begin() + 100);
    x[3000] = 1.0f;
    x[17000] = -0.5f;
    std::copy(burst.begin(), burst.begin() + 300, x.begin() + 20000);
    x[33000] = 0.75f;
    return x;
}

const std::size_t kModes[] = {0, 1, 37, 128, 1000};

}  // namespace

TEST(Convolver, LongResponseMatchesDirectConvolutionAcrossTheSeam) {
    const auto h = noise(40000, 42);
    const auto x = sparse_input(96 * kBlock);
    const auto ref = direct(x, h);
    for (unsigned phase = 0; phase < 4; ++phase) {
        for (std::size_t piece : kModes) {
            SCOPED_TRACE(testing::Message() << "phase " << phase << " piece " << piece);
            auto c = Convolver::with_late(h, phase);
            ASSERT_TRUE(c.has_late());
            const auto y = run(c, x, piece);
            EXPECT_LT(relative_error(y, ref), 1e-5);
            // Around the seam on its own, where the head hands over to the late part.
            const std::vector<double> seam_ref(ref.begin() + 16000, ref.begin() + 16800);
            const std::vector<float> seam(y.begin() + 16000, y.begin() + 16800);
            EXPECT_LT(relative_error(seam, seam_ref), 1e-5);
        }
    }
}

TEST(Convolver, ResponseLengthsMatchDirectConvolution) {
    struct Case {
        std::size_t length;
        bool late;  // built through with_late, and whether a late part is expected
        bool expect_late;
    };
    const Case cases[] = {
        {0, false, false},    {1, false, false},     {1000, false, false},  {1024, false, false},
        {1025, false, false}, {5000, false, false},  {24575, true, false},  {24576, true, true},
        {30000, true, true},
    };
    const auto x = [] {
        auto v = sparse_input(48 * kBlock);
        const auto tail = noise(2000, 9);  // sound that runs into a block boundary
        std::copy(tail.begin(), tail.end(), v.begin() + 40 * kBlock - 1000);
        return v;
    }();
    for (const auto& tc : cases) {
        const auto h = noise(tc.length, tc.length + 1);
        const auto ref = direct(x, h);
        for (std::size_t piece : kModes) {
            SCOPED_TRACE(testing::Message() << "length " << tc.length << " piece " << piece);
            auto c = tc.late ? Convolver::with_late(h, 1) : Convolver(h);
            EXPECT_EQ(c.has_late(), tc.expect_late);
            const auto y = run(c, x, piece);
            if (tc.length == 0)
                EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return v == 0.0f; }));
            else
                EXPECT_LT(relative_error(y, ref), 1e-5);
        }
    }
}

TEST(Convolver, UnitImpulseReproducesTheInputWithoutDelay) {
    const std::vector<float> unit{1.0f};
    const auto x = noise(8 * kBlock, 3);
    for (std::size_t piece : kModes) {
        SCOPED_TRACE(testing::Message() << "piece " << piece);
        Convolver c(unit);
        const auto y = run(c, x, piece);
        for (std::size_t k = 0; k < x.size(); ++k) {
            ASSERT_NEAR(y[k], x[k], 1e-6) << "sample " << k;
        }
    }
}

// After the input falls silent the convolver must stop transforming, report that it is no longer
// busy, and write only zeros from then on.
TEST(Convolver, SilenceAfterTheTailCostsNoTransforms) {
    struct Case {
        std::size_t length;
        std::size_t piece;
    };
    const Case cases[] = {{5000, 0}, {5000, 128}, {5000, 37}, {40000, 0}, {40000, 128}, {40000, 1000}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::Message() << "length " << tc.length << " piece " << tc.piece);
        const auto h = noise(tc.length, 5);
        auto c = Convolver::with_late(h, 2);
        std::vector<float> x(200 * kBlock, 0.0f);
        const auto burst = noise(1500, 6);
        std::copy(burst.begin(), burst.end(), x.begin() + 500);

        const auto y = run(c, x, tc.piece);
        EXPECT_FALSE(c.busy());
        // The whole tail played; past it only transform rounding remains until the work stops.
        const std::size_t tail_end = 500 + 1500 + tc.length;
        EXPECT_NE(y[tail_end - 2], 0.0f);
        auto peak = [](auto first, auto last) {
            return std::abs(*std::max_element(first, last, [](float a, float b) { return std::abs(a) < std::abs(b); }));
        };
        EXPECT_LT(peak(y.begin() + tail_end, y.end()), 1e-6f * peak(y.begin(), y.end()));

        const auto before = c.transforms();
        const std::vector<float> silence(64 * kBlock, 0.0f);
        const auto quiet = run(c, silence, tc.piece);
        EXPECT_EQ(c.transforms(), before);
        EXPECT_FALSE(c.busy());
        EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](float v) { return v == 0.0f; }));
    }
}

TEST(Convolver, BlockModeStopsTransformingFromTheSecondBlockPastTheTail) {
    const auto h = noise(5000, 8);  // five partitions
    Convolver c(h);
    const auto block = noise(kBlock, 9);
    std::vector<float> out(kBlock);
    c.process(block, out);
    const std::vector<float> silence(kBlock, 0.0f);
    for (int k = 1; k <= 6; ++k) {  // the n + 1 blocks that may still sound
        c.process(silence, out);
        EXPECT_TRUE(c.busy() || k == 6) << "silent block " << k;
    }
    EXPECT_FALSE(c.busy());
    const auto settled = c.transforms();
    c.process(silence, out);
    EXPECT_EQ(c.transforms(), settled);
}

TEST(Convolver, BusyStaysTrueWhileTheLatePartStillRings) {
    // Silence in the head's response, sound only after the seam: the head falls quiet long before
    // the late part has played.
    std::vector<float> h(30000, 0.0f);
    h[29000] = 1.0f;
    auto c = Convolver::with_late(h, 3);
    std::vector<float> x(64 * kBlock, 0.0f);
    x[10] = 1.0f;
    std::vector<float> y(x.size());
    for (std::size_t at = 0; at < x.size(); at += kBlock) {
        c.process(std::span(x).subspan(at, kBlock), std::span(y).subspan(at, kBlock));
        if (at + kBlock <= 29010) {
            EXPECT_TRUE(c.busy()) << "block at " << at;
        }
    }
    EXPECT_NEAR(y[29010], 1.0f, 1e-5);
    EXPECT_FALSE(c.busy());
}

TEST(Convolver, NanCountsAsSound) {
    const auto h = noise(3000, 10);
    for (std::size_t piece : kModes) {
        SCOPED_TRACE(testing::Message() << "piece " << piece);
        for (bool late : {false, true}) {
            auto c = late ? Convolver::with_late(noise(30000, 11), 0) : Convolver(h);
            std::vector<float> x(4 * kBlock, 0.0f);
            x[kBlock + 5] = std::numeric_limits<float>::quiet_NaN();
            const auto y = run(c, x, piece);
            EXPECT_TRUE(std::isnan(y[kBlock + 6])) << "late " << late;
            EXPECT_TRUE(c.busy());
        }
    }
}

TEST(Convolver, RestSilencesTheTailAtOnce) {
    const auto h = noise(40000, 12);
    for (std::size_t piece : kModes) {
        SCOPED_TRACE(testing::Message() << "piece " << piece);
        auto c = Convolver::with_late(h, 1);
        const auto x = noise(20 * kBlock, 13);
        run(c, x, piece);
        ASSERT_TRUE(c.busy());
        c.rest();
        EXPECT_FALSE(c.busy());
        const std::vector<float> silence(64 * kBlock, 0.0f);
        const auto y = run(c, silence, piece);
        EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return v == 0.0f; }));

        // New sound after a rest plays through a clean convolver, as if freshly built.
        auto fresh = Convolver::with_late(h, 1);
        std::vector<float> again(4 * kBlock, 0.0f);
        again[kBlock * 2] = 1.0f;
        run(fresh, std::vector<float>(20 * kBlock + 64 * kBlock, 0.0f), piece);
        const auto a = run(c, again, piece);
        const auto b = run(fresh, again, piece);
        for (std::size_t k = 0; k < a.size(); ++k) {
            ASSERT_NEAR(a[k], b[k], 1e-6) << "sample " << k;
        }
    }
}

// Two responses of one input through a Pair, in pieces and blocks, with sound, silence and sound
// again and a move of the pair on the way: bit for bit what two Convolvers of the same phase
// give, with fewer transforms. Responses of unequal
// length are padded: the result then stands against direct convolution.
TEST(ConvolverPair, SharesItsInputSpectraAndSoundsLikeTwoConvolvers) {
    struct Case {
        std::size_t first, second;
        unsigned phase;
    };
    const Case cases[] = {{40000, 40000, 0}, {40000, 40000, 3}, {5000, 5000, 1}, {20000, 30000, 2}, {3000, 0, 0}};
    auto x = sparse_input(96 * kBlock);
    const auto late_burst = noise(3000, 17);  // sound again once the first tail has gone quiet
    std::copy(late_burst.begin(), late_burst.end(), x.begin() + 80 * kBlock);
    for (const auto& tc : cases) {
        const auto h1 = noise(tc.first, 20), h2 = noise(tc.second, 21);
        const auto ref1 = direct(x, h1), ref2 = direct(x, h2);
        for (std::size_t piece : kModes) {
            SCOPED_TRACE(testing::Message() << tc.first << "/" << tc.second << " phase " << tc.phase << " piece "
                                            << piece);
            std::optional<conv::Pair> pair(std::in_place, h1, h2, tc.phase);
            auto c1 = Convolver::with_late(h1, tc.phase), c2 = Convolver::with_late(h2, tc.phase);
            std::vector<float> y1(x.size()), y2(x.size()), z1(x.size()), z2(x.size());
            const std::size_t step = piece == 0 ? kBlock : piece;
            for (std::size_t at = 0; at < x.size(); at += step) {
                if (at >= x.size() / 2 && at < x.size() / 2 + step) {
                    conv::Pair moved = std::move(*pair);
                    pair.reset();
                    pair.emplace(std::move(moved));
                }
                const std::size_t len = std::min(step, x.size() - at);
                const std::span<const float> in(x.data() + at, len);
                auto part = [&](std::vector<float>& v) { return std::span(v).subspan(at, len); };
                if (piece == 0) {
                    pair->process(in, part(y1), part(y2));
                    c1.process(in, part(z1));
                    c2.process(in, part(z2));
                } else {
                    pair->process_chunk(in, part(y1), part(y2));
                    c1.process_chunk(in, part(z1));
                    c2.process_chunk(in, part(z2));
                }
            }
            if (tc.first == tc.second) {
                EXPECT_EQ(std::memcmp(y1.data(), z1.data(), y1.size() * sizeof(float)), 0);
                EXPECT_EQ(std::memcmp(y2.data(), z2.data(), y2.size() * sizeof(float)), 0);
                // The second takes the first's forward transforms instead of its own.
                EXPECT_LT(pair->transforms(), c1.transforms() + c2.transforms());
            }
            EXPECT_LT(relative_error(y1, ref1), 1e-5);
            if (tc.second == 0)
                EXPECT_TRUE(std::all_of(y2.begin(), y2.end(), [](float v) { return v == 0.0f; }));
            else
                EXPECT_LT(relative_error(y2, ref2), 1e-5);
            EXPECT_EQ(pair->busy(), c1.busy() || c2.busy());
        }
    }
}

// A piece longer than a block would let the first run far enough ahead to overwrite spectra the
// second has still to read: the pair stops instead of sounding wrong.
TEST(ConvolverPairDeathTest, APieceLongerThanABlockStops) {
    const auto h = noise(40000, 22);
    conv::Pair pair(h, h, 0);
    std::vector<float> in(kBlock + 1, 0.5f), a(in.size()), b(in.size());
    pair.process_chunk(std::span(in).first(kBlock), std::span(a).first(kBlock), std::span(b).first(kBlock));
    EXPECT_DEATH(pair.process_chunk(in, a, b), "convolver pair piece longer than a block");
}

TEST(ConvolverKernels, Avx2AndPortableAgreeBitForBit) {
    if (!korvane_base::simd::has_avx2()) GTEST_SKIP() << "this processor has no AVX2";
    const float specials[] = {0.0f, -0.0f, 1e-40f, -3e38f, std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
    for (std::size_t count : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 1025u, 8193u}) {
        SCOPED_TRACE(testing::Message() << "count " << count);
        auto values = [&](std::uint64_t seed) {
            const auto raw = noise(2 * count, seed);
            std::vector<conv::Complex> v(count);
            for (std::size_t k = 0; k < count; ++k) v[k] = {raw[2 * k] * 1000.0f, raw[2 * k + 1]};
            for (std::size_t k = 0; k < count && k < 6; ++k) v[k].imag(specials[k]);
            return v;
        };
        const auto a = values(count + 1), b = values(count + 2);
        auto acc1 = values(count + 3);
        auto acc2 = acc1;
        conv::mac_avx2(acc1.data(), a.data(), b.data(), count);
        conv::mac_portable(acc2.data(), a.data(), b.data(), count);
        // Equal bits, except that a NaN's payload may depend on which operand the processor keeps.
        const auto* f1 = reinterpret_cast<const float*>(acc1.data());
        const auto* f2 = reinterpret_cast<const float*>(acc2.data());
        for (std::size_t k = 0; k < 2 * count; ++k) {
            if (std::isnan(f1[k]) && std::isnan(f2[k])) continue;
            ASSERT_EQ(std::memcmp(f1 + k, f2 + k, sizeof(float)), 0) << "float " << k << ": " << f1[k] << " " << f2[k];
        }
        // And both are the complex product, added.
        const auto plain = values(count + 3);
        for (std::size_t k = 6; k < count; ++k) {
            const auto want = plain[k] + a[k] * b[k];
            ASSERT_NEAR(acc2[k].real(), want.real(), 1e-3f * std::abs(want) + 1e-6f);
            ASSERT_NEAR(acc2[k].imag(), want.imag(), 1e-3f * std::abs(want) + 1e-6f);
        }
        // Two responses against one spectrum: each sum as the single kernel gives it, on both
        // paths (a NaN as above).
        const auto a2 = values(count + 4);
        auto single = values(count + 5);
        conv::mac_portable(single.data(), a2.data(), b.data(), count);
        for (auto* kernel : {&conv::mac2_avx2, &conv::mac2_portable}) {
            auto first = plain, second = values(count + 5);
            kernel(first.data(), second.data(), a.data(), a2.data(), b.data(), count);
            for (const auto& [got, want] : {std::pair{&first, &acc2}, std::pair{&second, &single}}) {
                const auto* g = reinterpret_cast<const float*>(got->data());
                const auto* w = reinterpret_cast<const float*>(want->data());
                for (std::size_t k = 0; k < 2 * count; ++k) {
                    if (std::isnan(g[k]) && std::isnan(w[k])) continue;
                    ASSERT_EQ(std::memcmp(g + k, w + k, sizeof(float)), 0) << "float " << k;
                }
            }
        }
    }
}

TEST(Convolver, ProcessingAllocatesNothing) {
    const auto h = noise(40000, 14);
    const auto x = noise(40 * kBlock, 15);
    const std::vector<float> silence(80 * kBlock, 0.0f);
    for (std::size_t piece : kModes) {
        SCOPED_TRACE(testing::Message() << "piece " << piece);
        auto c = Convolver::with_late(h, 0);
        std::vector<float> y(x.size()), z(silence.size());
        korvane_test::CountAllocations count;
        const std::size_t step = piece == 0 ? kBlock : piece;
        for (const auto* input : {&x, &silence}) {
            auto& out = input == &x ? y : z;
            for (std::size_t at = 0; at + step <= input->size(); at += step) {
                const std::span<const float> in(input->data() + at, step);
                if (piece == 0)
                    c.process(in, std::span(out).subspan(at, step));
                else
                    c.process_chunk(in, std::span(out).subspan(at, step));
                static_cast<void>(c.busy());
            }
            c.rest();
        }
        EXPECT_EQ(count.tally(), korvane_test::Tally{});
    }
}

// The staged transforms against the FFT library's own of the same length, on noise: every bin of
// the forward one, every kept sample of the inverse one, steps taken in order. Two transforms in a
// row on different noise, so that nothing of the first is left in the second, on both kernel
// paths.
TEST(StagedFft, MatchesTheWholeTransform) {
    constexpr std::size_t N = conv::StagedFft::N;
    const auto whole = korvane_base::fft::RealFft<float>::plan(N);
    for (const bool portable : {false, true}) {
        korvane_base::simd::force_portable(portable);
        conv::StagedFft staged;
        for (const std::uint64_t seed : {17u, 18u}) {
            SCOPED_TRACE(testing::Message() << "portable " << portable << " seed " << seed);
            const auto x = noise(N, seed);
            std::vector<std::complex<float>> want(N / 2 + 1), got(N / 2 + 1);
            whole->forward(x.data(), want.data());
            for (std::size_t s = 0; s < conv::StagedFft::STEPS; ++s) staged.forward_step(x.data(), got.data(), s);
            double peak = 0, worst = 0;
            for (std::size_t k = 0; k < want.size(); ++k) {
                peak = std::max(peak, double{std::abs(want[k])});
                worst = std::max(worst, double{std::abs(got[k] - want[k])});
            }
            EXPECT_LT(worst / peak, 1e-6);

            std::vector<float> back(N), half(N / 2);
            auto spectrum = want;
            spectrum[0].imag(0.0f);
            spectrum[N / 2].imag(0.0f);
            const auto kept = spectrum;
            ASSERT_TRUE(whole->inverse(spectrum.data(), back.data()));
            for (std::size_t s = 0; s < conv::StagedFft::STEPS; ++s) staged.inverse_step(kept.data(), half.data(), s);
            peak = worst = 0;
            for (std::size_t k = 0; k < N / 2; ++k) {
                peak = std::max(peak, double{std::abs(back[N / 2 + k])});
                worst = std::max(worst, double{std::abs(half[k] - back[N / 2 + k])});
            }
            EXPECT_LT(worst / peak, 1e-6);
        }
    }
    korvane_base::simd::force_portable(false);
}
