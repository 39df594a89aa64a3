/*
 * Checks the small helpers of the base library, from number casts and decimal text to the random
 * generator, the denormal guard and the heap and lock counter. The tests share no fixture and
 * don't build on each other. Random inputs come from fixed seeds, so a failure repeats. Within the
 * counter's test the order of steps matters, because its tallies add up from one check to the
 * next.
 */
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvane_base/ascii_space.hpp"
#include "korvane_base/decimal.hpp"
#include "korvane_base/denormals.hpp"
#include "korvane_base/env.hpp"
#include "korvane_base/largest_magnitude.hpp"
#include "korvane_base/number_text.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_base/splitmix.hpp"
#include "support/alloc_counter.hpp"

using namespace korvane_base;

TEST(SaturatingCast, BoundsNanAndTruncation) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(saturating_cast<int>(nan), 0);
    EXPECT_EQ(saturating_cast<int>(inf), INT32_MAX);
    EXPECT_EQ(saturating_cast<int>(-inf), INT32_MIN);
    // 3e9 is past the largest int, 2147483647; a plain cast of such a value has no defined result
    // in C++.
    EXPECT_EQ(saturating_cast<int>(3e9), INT32_MAX);
    EXPECT_EQ(saturating_cast<std::uint8_t>(-1.0), 0);
    EXPECT_EQ(saturating_cast<std::uint8_t>(300.0), 255);
    // 1e19 is over the signed limit of about 9.2e18 but would fit the unsigned type, whose limit
    // of about 1.8e19 needs the 1e20 below.
    EXPECT_EQ(saturating_cast<std::int64_t>(1e19), INT64_MAX);
    EXPECT_EQ(saturating_cast<std::uint64_t>(1e20), UINT64_MAX);
    EXPECT_EQ(saturating_cast<int>(-2.9), -2);
    EXPECT_EQ(saturating_cast<int>(2.9f), 2);
}

TEST(NanAwareMinMax, IgnoresNan) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A comparison with NaN is false, so a plain maximum would depend on which argument holds it;
    // both orders are tried.
    EXPECT_EQ(nan_max(nan, 2.0), 2.0);
    EXPECT_EQ(nan_max(2.0, nan), 2.0);
    EXPECT_EQ(nan_min(nan, -1.0), -1.0);
    EXPECT_EQ(nan_min(3.0, -1.0), -1.0);
    EXPECT_TRUE(std::isnan(nan_max(nan, nan)));
}

// The vector scan against the samples taken one by one: NaN anywhere (in a vector's lanes or in
// the tail after the last whole four) is left out, and the peak given stands when no sample is
// larger.
TEST(LargestMagnitude, EqualsTheMaximumTakenOneByOne) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    SplitMix64 rng(7);
    // Lengths 0 to 11 give zero, one or two whole groups of four, with tails of 0 to 3.
    for (std::size_t n = 0; n <= 11; ++n) {
        // The last round, with hole equal to n, leaves the samples without a NaN.
        for (std::size_t hole = 0; hole <= n; ++hole) {
            std::vector<float> x(n);
            for (float& v : x) v = static_cast<float>(rng.uniform() * 2.0 - 1.0);
            if (hole < n) x[hole] = nan;
            // The samples lie in [-1, 1): 0.0 gives way to a nonzero sample, 0.5 may or may not,
            // and 2.0 stands.
            for (const float given : {0.0f, 0.5f, 2.0f}) {
                float expected = given;
                for (float v : x) expected = nan_max(expected, std::abs(v));
                EXPECT_EQ(largest_magnitude(x, given), expected) << n << " samples, NaN at " << hole << ", given " << given;
            }
        }
    }
    EXPECT_EQ(largest_magnitude(std::vector<float>{nan, nan, nan, nan, -3.0f}), 3.0f);
}

TEST(NumberText, ShortestWithoutExponent) {
    struct Case { double x; const char* text; };
    const Case cases[] = {
        {12000.0, "12000"}, {0.5, "0.5"}, {-21.99, "-21.99"}, {0.0, "0"}, {-0.0, "-0"},
        {1e-6, "0.000001"}, {1e21, "1000000000000000000000"}, {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"}, {48000.0, "48000"}, {44100.5, "44100.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(number_text(c.x), c.text) << c.text;
    // Every text reads back to the same double.
    SplitMix64 rng(7);
    for (int i = 0; i < 2000; ++i) {
        // Scales from 10^-20 to 10^19. The remainder becomes an int before 20 is taken off, as the
        // unsigned type would wrap below zero.
        const double x = (rng.uniform() - 0.5) * std::pow(10.0, static_cast<int>(rng.next() % 40) - 20);
        EXPECT_EQ(std::strtod(number_text(x).c_str(), nullptr), x);
    }
}

TEST(NumberText, DebugForm) {
    struct Case { double x; const char* text; };
    // A whole number keeps a ".0", and the exponent form shows at 1e-5 and 1.5e16 but not yet at
    // 0.0001 and 1e15.
    const Case cases[] = {
        {1.0, "1.0"}, {0.012, "0.012"}, {48000.0, "48000.0"}, {0.0, "0.0"}, {-2.5, "-2.5"},
        {1e-5, "1e-5"}, {1.5e16, "1.5e16"}, {0.0001, "0.0001"}, {1e15, "1000000000000000.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_number_text(c.x), c.text) << c.text;
}

TEST(SplitMix64, KnownSequenceAndRanges) {
    // Reference values of the published generator seeded with 0.
    SplitMix64 rng(0);
    EXPECT_EQ(rng.next(), 0xe220a8397b1dcdafULL);
    EXPECT_EQ(rng.next(), 0x6e789e6aa1b965f4ULL);
    EXPECT_EQ(rng.next(), 0x06c45d188009454fULL);
    SplitMix64 u(42);
    for (int i = 0; i < 10000; ++i) {
        const double x = u.uniform();
        ASSERT_GE(x, 0.0);
        ASSERT_LT(x, 1.0);
        // A true normal value has no bounds; this draw is an approximation with a finite range.
        const double g = u.gaussian();
        ASSERT_GE(g, -3.464);
        ASSERT_LE(g, 3.464);
    }
}

TEST(FlushDenormals, FlushesAndRestores) {
    // FLT_MIN is the smallest normal float, so a quarter of it is denormal but not zero. Volatile
    // keeps the divisions at run time, inside and after the guard's scope.
    volatile float tiny = FLT_MIN;
    {
        FlushDenormals guard;
        volatile float r = tiny / 4.0f;
        EXPECT_EQ(r, 0.0f);
    }
    volatile float r = tiny / 4.0f;
    EXPECT_GT(r, 0.0f);
}

TEST(Env, ReadsSetAndUnset) {
    ::setenv("KORVANE_TEST_ENV_VALUE", "12", 1);
    EXPECT_EQ(env::get("KORVANE_TEST_ENV_VALUE"), "12");
    ::setenv("KORVANE_TEST_ENV_EMPTY", "", 1);
    EXPECT_TRUE(env::is_set("KORVANE_TEST_ENV_EMPTY"));
    ::unsetenv("KORVANE_TEST_ENV_UNSET");
    EXPECT_FALSE(env::get("KORVANE_TEST_ENV_UNSET").has_value());
}

TEST(CountAllocations, SeesHeapUseFreesAndLocks) {
    using korvane_test::Tally;
    korvane_test::CountAllocations counter;
    EXPECT_EQ(counter.tally(), Tally{});
    { std::vector<int> v(100); }
    EXPECT_EQ(counter.tally(), (Tally{1, 1, 0}));

    // The C library's own calls and the locks only where no sanitizer owns those functions.
    const std::size_t c = korvane_test::counts_locks() ? 1 : 0;
    // Volatile keeps the compiler from dropping the otherwise unused allocation.
    void* volatile p = std::malloc(16);
    p = std::realloc(p, 4096);
    std::free(p);
    // realloc counts as both an allocation and a free, so the three calls add two of each to the
    // vector's one.
    EXPECT_EQ(counter.tally(), (Tally{1 + 2 * c, 1 + 2 * c, 0}));
    std::mutex m;
    { std::lock_guard guard(m); }
    // A futex wait that returns at once (the word does not hold the value): still a wait asked for.
    std::uint32_t word = 0;
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 1u, nullptr, nullptr, 0);
    // One from the mutex, one from the futex call.
    EXPECT_EQ(counter.tally().locks, 2 * c);
    // Another thread's lock counts among all threads', not this thread's.
    const auto all_before = korvane_test::tally_all_threads();
    std::thread([&] { std::lock_guard guard(m); }).join();
    EXPECT_EQ(counter.tally().locks, 2 * c);
    // At least, not exactly: starting the thread or other threads may take locks as well.
    EXPECT_GE((korvane_test::tally_all_threads() - all_before).locks, c);
}

TEST(Decimal, OneReaderThreeRuleSets) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::optional<double> none;
    struct Case {
        const char* text;
        std::optional<double> plain, words, finite;
    };
    // 1e-400 is read as 0, which is finite, yet finite_only refuses it just as it refuses the
    // overflow of 1e999.
    const Case cases[] = {
        {"2.5e-1", 0.25, 0.25, 0.25},
        {"+.5", 0.5, 0.5, 0.5},
        {"+-1", none, none, none},
        {" 1", none, none, none},
        {"0x1", none, none, none},
        {"", none, none, none},
        {"1e999", inf, inf, none},
        {"-1e999", -inf, -inf, none},
        {"1e-400", 0.0, 0.0, none},
        {"inf", none, inf, none},
        {"-Infinity", none, -inf, none},
        {"nan(1)", none, none, none},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_decimal(c.text), c.plain) << c.text;
        EXPECT_EQ(read_decimal(c.text, DecimalRules{.words = true}), c.words) << c.text;
        EXPECT_EQ(read_decimal(c.text, DecimalRules{.finite_only = true}), c.finite) << c.text;
    }
    // NaN equals nothing, itself included, so it can't be compared through the table.
    EXPECT_TRUE(std::isnan(*read_decimal("NaN", DecimalRules{.words = true})));
    EXPECT_FALSE(read_decimal("NaN"));
}

TEST(Numeric, LimitAndSaturatingSum) {
    EXPECT_EQ(limit(5.0, 0.0, 1.0), 1.0);
    EXPECT_EQ(limit(-5.0, 0.0, 1.0), 0.0);
    EXPECT_TRUE(std::isnan(limit(std::nan(""), 0.0, 1.0)));
    EXPECT_EQ(limit(0.5, 1.0, 0.0), 0.0);  // lo > hi: hi wins
    // A wrapping sum would give 3.
    EXPECT_EQ(add_saturating<std::uint64_t>(UINT64_MAX - 1, 5), UINT64_MAX);
    EXPECT_EQ(add_saturating<std::uint64_t>(3, 4), 7u);
    EXPECT_EQ(trim(" \t\v x y\r\n"), "x y");
    EXPECT_FALSE(is_space('\0'));
}
