#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

// What the fingerprint tests hold renders to: a hash of the samples' bits, which a change in any
// sample changes, with their peak so that a silent render cannot pass.
namespace korvane_test {

// 64-bit FNV-1a over the samples' bits, byte by byte from the lowest, in the order given.
struct SampleFingerprint {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    float peak = 0.0f;
    std::size_t count = 0;
    void add(std::span<const float> samples) {
        for (float x : samples) {
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
            for (int i = 0; i < 4; ++i) {
                h ^= (bits >> (8 * i)) & 0xFFu;
                h *= 0x100000001B3ULL;
            }
            peak = std::max(peak, std::fabs(x));
        }
        count += samples.size();
    }
};

// Expects the samples to sound and to hash to `expected`. Where they do not, it prints the hash
// they gave in the form the tests' tables hold, for a change that is meant to alter the sound.
inline void expect_fingerprint(const SampleFingerprint& f, std::uint64_t expected, const std::string& row) {
    EXPECT_GT(f.peak, 1e-3f) << row << ": the render must sound";
    EXPECT_EQ(f.h, expected) << row << " (" << f.count << " samples)";
    if (f.h != expected) std::printf("got 0x%016llXULL for %s\n", static_cast<unsigned long long>(f.h), row.c_str());
}

}  // namespace korvane_test
