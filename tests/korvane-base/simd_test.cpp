/*
 * Checks that force_portable overrides the processor probe behind has_avx2; the final release also
 * keeps the forced setting from outlasting the test.
 */
#include <gtest/gtest.h>

#include "korvane_base/simd.hpp"

namespace simd = korvane_base::simd;

TEST(Simd, ForcingThePortablePathHidesAvx2AndReleasingRestoresTheProbe) {
    const bool processor = simd::has_avx2();
    simd::force_portable(true);
    EXPECT_FALSE(simd::has_avx2());
    simd::force_portable(false);
    EXPECT_EQ(simd::has_avx2(), processor);
    EXPECT_EQ(processor, __builtin_cpu_supports("avx2") != 0);
}
