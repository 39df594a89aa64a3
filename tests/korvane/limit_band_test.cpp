#include "korvane/player/limit_band.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "support/sample_fingerprint.hpp"

namespace {

using korvane::player::BandPart;
using korvane::player::limit_band;

// A part of `frames` frames: a triangle wave whose height swells from nothing to `top` and back
// over the part, with a little noise, the right channel a fifth above the left. Integer steps and
// float arithmetic only, so the samples are the same on every machine.
BandPart part(std::size_t frames, float top, float level, std::uint32_t seed) {
    BandPart p;
    p.level = level;
    p.left.resize(frames);
    p.right.resize(frames);
    std::uint32_t noise = seed;
    for (std::size_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const float swell = frames < 2 ? 1.0f : 1.0f - std::abs(2.0f * static_cast<float>(i) / static_cast<float>(frames - 1) - 1.0f);
        const auto tri = [](std::size_t n, std::size_t period) {
            const auto at = static_cast<float>(n % period) / static_cast<float>(period);
            return 4.0f * std::abs(at - 0.5f) - 1.0f;
        };
        const float hiss = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
        p.left[i] = top * swell * (tri(i, 97) + 0.05f * hiss);
        p.right[i] = top * swell * (tri(i, 65) - 0.05f * hiss);
    }
    return p;
}

float db(float x) { return std::pow(10.0f, x / 20.0f); }

// Bands the shared limiter meets: parts of unequal lengths (shorter ones padded), lengths that
// are and are not whole runs of the limiter, look-aheads of 220, 240 and 480 frames, parts
// quiet enough to pass untouched and loud enough to be held down deeply. Their samples and the
// reduction are held to fingerprints taken of the limiter as it always worked: however it walks
// the band, each part's file must keep every bit.
TEST(LimitBand, EveryPartAndTheReductionKeepTheirBits) {
    struct Case {
        const char* name;
        double rate;
        std::vector<BandPart> parts;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"two parts, the shorter loud", 48000.0, {part(30001, 0.5f, db(-3.0f), 1), part(13001, 0.9f, db(12.0f), 2)}, 0xC960CB5B500737D2ULL},
        {"four parts of every length", 44100.0,
         {part(1, 0.3f, db(-60.0f), 3), part(127, 0.8f, db(0.0f), 4), part(9000, 0.7f, db(6.0f), 5), part(70001, 1.0f, db(-3.0f), 6)},
         0xDC5BBB71DE876428ULL},
        {"quiet parts pass as they are", 96000.0, {part(4096, 0.05f, db(-12.0f), 7), part(12800, 0.05f, db(-6.0f), 8)}, 0xA53F9CA0A23CF4AFULL},
        {"one part, whole runs", 48000.0, {part(128 * 40, 1.0f, db(12.0f), 9)}, 0x71DCCC5D3E650498ULL},
        {"parts without frames", 48000.0, {part(0, 1.0f, 1.0f, 10), part(0, 1.0f, 1.0f, 11)}, 0x4D25767F9DCE13F5ULL},
    };
    for (const Case& c : cases) {
        auto parts = c.parts;
        std::size_t longest = 0;
        for (const auto& p : parts) longest = std::max(longest, p.left.size());
        const float reduction = limit_band(parts, c.rate);
        korvane_test::SampleFingerprint f;
        for (const auto& p : parts) {
            EXPECT_EQ(p.left.size(), longest) << c.name;
            EXPECT_EQ(p.right.size(), longest) << c.name;
            f.add(p.left);
            f.add(p.right);
        }
        f.add(std::span(&reduction, 1));
        EXPECT_EQ(f.h, c.hash) << c.name << " (reduction " << reduction << " dB)";
        if (f.h != c.hash) std::printf("got 0x%016llXULL for %s\n", static_cast<unsigned long long>(f.h), c.name);
    }
}

}  // namespace
