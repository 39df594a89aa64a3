// The piano engine's renders of the test scenes, held to fingerprints of the samples it gave when
// its strikes still prepared everything on the rendering thread. Work moved off that thread must
// not change a sample.
//
// To make the fingerprints again (only for a change that is meant to alter the sound), run this
// test and copy the "got" values it prints into the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "piano_scenes.hpp"
#include "support/piano_knobs.hpp"

namespace {

using namespace piano_engine;
using namespace korvane_test::piano_scenes;
using render::QualityLevel;

// `dynamics`: the knob's range in dB (0, the default, measures nothing and leaves every strike
// at its own level).
Fingerprint fingerprint(QualityLevel q, const Scene& scene, double dynamics) {
    params::Params knobs = korvane_test::piano_knobs();
    if (dynamics > 0) (void)knobs.set("dynamics", dynamics);
    auto e = stream::synth::SynthEngine::new_with(knobs, 48000, q, 7, std::nullopt);
    Fingerprint f;
    play(e, scene, [&](std::span<const float> l, std::span<const float> r) {
        f.add(l);
        f.add(r);
    });
    return f;
}

struct Expected {
    QualityLevel quality;
    std::string_view scene;
    std::uint64_t hash;
    double dynamics = 0;
};

TEST(SynthReference, ScenesRenderTheSamplesTheyAlwaysDid) {
    const Expected table[] = {
        {QualityLevel::Draft, "phrase", 0x2ECA3EB3F05B2898ULL},
        {QualityLevel::Draft, "pedalled chord", 0x36A6DDBE011AD6C1ULL},
        {QualityLevel::Draft, "flood", 0xC86D02F57ADF0660ULL},
        {QualityLevel::Draft, "all notes off", 0x8DF50594C5187370ULL},
        {QualityLevel::Draft, "velocity sweep", 0x65866153DB713604ULL},
        {QualityLevel::Final, "phrase", 0xF57458A976FF6D25ULL},
        {QualityLevel::Final, "pedalled chord", 0x30A6756BD09C024AULL},
        {QualityLevel::Final, "flood", 0x06EF6B2678080E5CULL},
        {QualityLevel::Final, "all notes off", 0xD5E2216FE7C0349CULL},
        {QualityLevel::Final, "velocity sweep", 0x7653B4AC34AFFF9FULL},
        // With the measured dynamics, whose gain reaches the partials, the residual, the noise
        // and the pulse, and at Final the strings the partials set ringing.
        {QualityLevel::Draft, "velocity sweep", 0x148B5CABE863A5C2ULL, 30},
        {QualityLevel::Final, "velocity sweep", 0xF9A560C87BDE026CULL, 30},
    };
    const auto all = scenes();
    for (const Expected& x : table) {
        const auto scene = std::find_if(all.begin(), all.end(), [&](const Scene& s) { return s.name == x.scene; });
        ASSERT_NE(scene, all.end());
        const Fingerprint f = fingerprint(x.quality, *scene, x.dynamics);
        EXPECT_GT(f.peak, 1e-3f) << x.scene << ": the scene must sound";
        const std::uint64_t got = f.h;
        EXPECT_EQ(got, x.hash) << x.scene;
        if (got != x.hash)
            std::printf("got {QualityLevel::%s, \"%.*s\", 0x%016llXULL, %g},\n", x.quality == QualityLevel::Draft ? "Draft" : "Final",
                        static_cast<int>(x.scene.size()), x.scene.data(), static_cast<unsigned long long>(got), x.dynamics);
    }
}

}  // namespace
