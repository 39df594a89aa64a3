/*
 * Tests real and batched complex transforms for accuracy, allocation, plan sharing and use from
 * many threads. Inputs come from generators seeded by the sizes under test, so failures repeat,
 * and results are held against direct sums, known impulses or another plan. Real transforms are
 * unnormalised: forward then inverse gives n times the input. Shared plans and their counter
 * outlive each test, so tests that count plans compare with a starting value and need lengths that
 * nothing planned earlier in the process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <thread>
#include <vector>

#include "korvane_base/fft.hpp"
#include "korvane_base/splitmix.hpp"
#include "support/alloc_counter.hpp"

using korvane_base::fft::RealFft;

// Bin 1 is read, so n must be at least 2. The inverse does not scale, so its output is divided by
// n before comparing. The spectrum check allows tolerance times n because a bin sums n samples,
// while the round trip is held to the plain tolerance.
template <typename T>
void round_trip(std::size_t n, double tolerance) {
    auto plan = RealFft<T>::plan(n);
    ASSERT_EQ(plan->size(), n);
    korvane_base::SplitMix64 rng(n);
    std::vector<T> x(n), y(n);
    for (auto& v : x) v = static_cast<T>(rng.uniform() - 0.5);
    std::vector<std::complex<T>> spec(plan->bins());
    plan->forward(x.data(), spec.data());
    // Bin 1 against a direct sum.
    std::complex<double> direct = 0;
    for (std::size_t k = 0; k < n; ++k) direct += std::polar(static_cast<double>(x[k]), -2 * M_PI * k / n);
    EXPECT_NEAR(spec[1].real(), direct.real(), tolerance * n);
    EXPECT_NEAR(spec[1].imag(), direct.imag(), tolerance * n);
    ASSERT_TRUE(plan->inverse(spec.data(), y.data()));
    for (std::size_t k = 0; k < n; ++k) EXPECT_NEAR(y[k] / static_cast<T>(n), x[k], tolerance);
}

TEST(RealFft, RoundTripUnnormalised) {
    for (std::size_t n : {2u, 7u, 1000u, 2048u, 16384u}) {
        round_trip<float>(n, 1e-5);
        round_trip<double>(n, 1e-12);
    }
}

TEST(RealFft, RunningAPlanAllocatesNothing) {
    for (std::size_t n : {2048u, 16384u}) {
        auto plan = RealFft<float>::plan(n);
        std::vector<float> x(n, 0.25f), y(n);
        std::vector<std::complex<float>> spec(plan->bins());
        // Counting starts once the plan and the vectors exist, so only the two transforms are
        // measured.
        korvane_test::CountAllocations count;
        plan->forward(x.data(), spec.data());
        ASSERT_TRUE(plan->inverse(spec.data(), y.data()));
        EXPECT_EQ(count.tally(), korvane_test::Tally{}) << n;
    }
}

// Long double-precision transforms on any array need scratch the library allocates per call;
// aligned plans on aligned arrays need none, and transform alike.
TEST(RealFft, AlignedPlansRunLongTransformsWithoutAllocating) {
    for (std::size_t n : {8192u, 32768u, 131072u}) {
        auto aligned = RealFft<double>::plan_aligned(n);
        auto any = RealFft<double>::plan(n);
        // Aligned and ordinary plans of one length are separate objects, yet a repeated aligned
        // request returns the same one.
        EXPECT_NE(aligned, any);
        EXPECT_EQ(aligned, RealFft<double>::plan_aligned(n));
        korvane_base::SplitMix64 rng(n);
        korvane_base::fft::AlignedVector<double> x(n), y(n);
        for (auto& v : x) v = rng.uniform() - 0.5;
        korvane_base::fft::AlignedVector<std::complex<double>> spec(aligned->bins());
        std::vector<std::complex<double>> expected(any->bins());
        // The reference runs before counting starts, since this plan may allocate on each call.
        any->forward(x.data(), expected.data());
        {
            korvane_test::CountAllocations count;
            aligned->forward(x.data(), spec.data());
            for (std::size_t b = 0; b < spec.size(); ++b) ASSERT_LT(std::abs(spec[b] - expected[b]), 1e-9) << b;
            ASSERT_TRUE(aligned->inverse(spec.data(), y.data()));
            EXPECT_EQ(count.tally(), korvane_test::Tally{}) << n;
        }
        for (std::size_t k = 0; k < n; ++k) ASSERT_NEAR(y[k] / static_cast<double>(n), x[k], 1e-12);
    }
}

TEST(RealFft, PlansAreSharedPerLength) {
    EXPECT_EQ(RealFft<float>::plan(2048), RealFft<float>::plan(2048));
    EXPECT_NE(RealFft<float>::plan(2048), RealFft<float>::plan(4096));
}

// Each length and direction is planned once for the whole process, however often and in
// whatever order callers ask; a direction nobody asked for is never planned.
TEST(RealFft, EachDirectionIsPlannedOnceWhenFirstAskedFor) {
    using korvane_base::fft::Uses;
    // Other tests may have planned already, so only the growth from here counts. Length 3000 adds
    // one for the inverse, one for the forward that the default request lacks, then one for the
    // aligned forward.
    const std::size_t before = RealFft<double>::planned();
    const auto inverse_only = RealFft<double>::plan(3000, Uses::inverse);
    EXPECT_EQ(RealFft<double>::planned(), before + 1);
    (void)RealFft<double>::plan(3000, Uses::inverse);
    EXPECT_EQ(RealFft<double>::planned(), before + 1);
    const auto both = RealFft<double>::plan(3000);
    // The existing plan gains the missing direction in place, so pointers handed out earlier stay
    // the shared plan.
    EXPECT_EQ(both, inverse_only);
    EXPECT_EQ(RealFft<double>::planned(), before + 2);
    for (int i = 0; i < 3; ++i) {
        (void)RealFft<double>::plan(3000);
        (void)RealFft<double>::plan(3000, Uses::forward);
    }
    EXPECT_EQ(RealFft<double>::planned(), before + 2);
    (void)RealFft<double>::plan_aligned(3000, Uses::forward);
    EXPECT_EQ(RealFft<double>::planned(), before + 3) << "aligned plans are a kind of their own";
    // The death statement runs in a child process, so its plan does not reach this process's
    // count. Length 3002 is used nowhere else here, so no earlier request has given it a forward
    // direction.
    EXPECT_DEATH((void)RealFft<double>::plan(3002, Uses::inverse)->forward(nullptr, nullptr), "made without one");
}

// Threads asking for new lengths in different directions at once, and running what they got
// while others still plan: every length is planned once per direction and transforms right.
TEST(RealFft, DirectionsAskedForFromManyThreadsArePlannedOnce) {
    using korvane_base::fft::Uses;
    const std::size_t before = RealFft<double>::planned();
    constexpr std::size_t lengths = 6;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([t] {
            for (std::size_t i = 0; i < lengths; ++i) {
                // Each thread starts at a different length and wraps round: thread 2 takes 5004 up
                // to 5010, then 5000 and 5002. Threads thus plan different lengths at once and
                // still meet on every one.
                const std::size_t n = 5000 + 2 * ((i + static_cast<std::size_t>(t)) % lengths);
                // Threads 0 and 3 ask for forward, 1 and 4 for inverse, 2 and 5 for both, so every
                // length is asked for in each direction by several threads.
                const Uses uses = t % 3 == 0 ? Uses::forward : t % 3 == 1 ? Uses::inverse : Uses::both;
                const auto plan = RealFft<double>::plan(n, uses);
                std::vector<std::complex<double>> spectrum(plan->bins());
                std::vector<double> x(n, 0.0);
                // A unit impulse at sample 1 turns bin 1 into exp(-2πi/n), whose real part is
                // cos(2π/n).
                x[1] = 1.0;
                if (uses != Uses::inverse) plan->forward(x.data(), spectrum.data());
                else spectrum[1] = {1.0, 0.0};
                if (uses == Uses::forward) {
                    EXPECT_NEAR(spectrum[1].real(), std::cos(2 * M_PI / static_cast<double>(n)), 1e-12);
                    continue;
                }
                std::vector<double> y(n);
                ASSERT_TRUE(plan->inverse(spectrum.data(), y.data()));
                // The round trip returns the impulse times n. The inverse-only case starts from a
                // lone 1 in bin 1, which stands for its mirrored conjugate too, so sample 0 is 1 +
                // 1 = 2.
                if (uses == Uses::both) EXPECT_NEAR(y[1], static_cast<double>(n), 1e-9);
                else EXPECT_NEAR(y[0], 2.0, 1e-9);
            }
        });
    for (auto& th : threads) th.join();
    // Six lengths in two directions make 12 new plans, read only after every thread has joined.
    EXPECT_EQ(RealFft<double>::planned(), before + 2 * lengths);
}

// In a real signal's spectrum of even length, the first and last bins are their own conjugates and
// must be real. For n = 8 these are bins 0 and 4, and the inverse returns false if either has an
// imaginary part.
TEST(RealFft, InverseRefusesImaginaryEdges) {
    auto plan = RealFft<double>::plan(8);
    std::vector<std::complex<double>> spec(plan->bins());
    std::vector<double> out(8);
    spec[0] = {1, 0.5};
    EXPECT_FALSE(plan->inverse(spec.data(), out.data()));
    // Bin 0 is made real again so that the next refusal can come only from bin 4.
    spec[0] = {1, 0};
    spec[4] = {0, 1};
    EXPECT_FALSE(plan->inverse(spec.data(), out.data()));
    spec[4] = {0, 0};
    EXPECT_TRUE(plan->inverse(spec.data(), out.data()));
}

TEST(RealFft, PlanningFromManyThreads) {
    std::vector<std::thread> threads;
    // The 160 requests fall on 37 even lengths from 64 to 136, so new plans and repeats mix:
    // thread 0 at i = 3 and thread 2 at i = 0 both ask for 70.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] { for (int i = 0; i < 20; ++i) (void)RealFft<float>::plan(64 + 2 * ((t * 20 + i) % 37)); });
    for (auto& th : threads) th.join();
}

// Plans of one's own transform as the shared ones do, and may be made and dropped on many
// threads at once: both go through the planner's lock.
TEST(RealFft, UnsharedPlansTransformAlikeAndComeAndGoFromManyThreads) {
    for (std::size_t n : {7u, 1000u, 1021u}) {
        auto own = RealFft<double>::plan_unshared(n);
        auto shared = RealFft<double>::plan(n);
        ASSERT_EQ(own->size(), n);
        korvane_base::SplitMix64 rng(n);
        std::vector<double> x(n);
        for (auto& v : x) v = rng.uniform() - 0.5;
        std::vector<std::complex<double>> a(own->bins()), b(shared->bins());
        own->forward(x.data(), a.data());
        shared->forward(x.data(), b.data());
        // Compared exactly, without a tolerance: both plans must give the same bits, for odd,
        // composite and prime lengths alike.
        for (std::size_t k = 0; k < a.size(); ++k) ASSERT_EQ(a[k], b[k]) << n << " bin " << k;
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 20; ++i) {
                // Every request has its own length, from 100 to 259, and the plan is dropped at
                // the end of each pass, so making and destroying overlap across threads.
                auto plan = RealFft<double>::plan_unshared(100 + static_cast<std::size_t>(t * 20 + i));
                std::vector<double> x(plan->size(), 1.0);
                std::vector<std::complex<double>> spec(plan->bins());
                plan->forward(x.data(), spec.data());
            }
        });
    for (auto& th : threads) th.join();
}

// Batches of small complex transforms against direct sums, in both directions and in layouts
// with room between the rows; running allocates nothing and leaves the room untouched.
TEST(ComplexBatch, MatchesDirectSumsInItsLayout) {
    using korvane_base::fft::ComplexBatch;
    // Element p of transform t lies at p * stride + t, so a row holds one element of every
    // transform and a stride must be at least count. With count 33 and stride 40, each row ends in
    // 7 unused places.
    struct Case {
        std::size_t n, count, in_stride, out_stride;
        ComplexBatch::Sign sign;
    };
    const Case cases[] = {
        {16, 32, 520, 40, ComplexBatch::Sign::kForward},
        {16, 33, 40, 520, ComplexBatch::Sign::kBackward},
        {5, 1, 8, 8, ComplexBatch::Sign::kForward},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " count " << c.count);
        const ComplexBatch batch(c.n, c.count, c.in_stride, c.out_stride, c.sign);
        korvane_base::SplitMix64 rng(c.n + c.count);
        // The output starts as 7s, so a write into the room between rows shows up in the last
        // check.
        korvane_base::fft::AlignedVector<std::complex<float>> in(c.n * c.in_stride), out(c.n * c.out_stride, {7.0f, 7.0f});
        for (auto& v : in) v = {static_cast<float>(rng.uniform() - 0.5), static_cast<float>(rng.uniform() - 0.5)};
        {
            korvane_test::CountAllocations count;
            batch.run(in.data(), out.data());
            EXPECT_EQ(count.tally(), korvane_test::Tally{});
        }
        const double sign = c.sign == ComplexBatch::Sign::kForward ? -1.0 : 1.0;
        for (std::size_t t = 0; t < c.count; ++t) {
            for (std::size_t k = 0; k < c.n; ++k) {
                std::complex<double> want = 0;
                // Reducing p * k modulo n keeps the angle within one turn without changing the
                // factor: for n = 16, 15 * 15 = 225 becomes 1.
                for (std::size_t p = 0; p < c.n; ++p)
                    want += std::complex<double>(in[p * c.in_stride + t]) *
                            std::polar(1.0, sign * 2 * M_PI * static_cast<double>(p * k % c.n) / static_cast<double>(c.n));
                ASSERT_LT(std::abs(std::complex<double>(out[k * c.out_stride + t]) - want), 1e-5) << t << " " << k;
            }
        }
        for (std::size_t k = 0; k < c.n; ++k)
            for (std::size_t t = c.count; t < c.out_stride; ++t) ASSERT_EQ(out[k * c.out_stride + t], std::complex<float>(7.0f, 7.0f));
    }
}
