// The piano engine as hosts with short buffers play it: pieces of 64 frames, every note announced
// 480 frames ahead, on the struck piano and on plucked strings (the default strings with the
// piano's own data, and the measured steel and nylon guitars with their pick taps), held to
// fingerprints of the samples the engine gave when every plucked strike was described on the
// rendering thread. Work moved off that thread must not change a sample. Longer pieces on the
// same grid must sound the same.
//
// To make the fingerprints again (only for a change that is meant to alter the sound), run this
// test and copy the "got" values it prints into the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "korvane_core/params/params.hpp"
#include "piano_engine/pluck/pluck_setup.hpp"
#include "piano_scenes.hpp"
#include "support/piano_knobs.hpp"

namespace {

using namespace piano_engine;
using namespace korvane_test::piano_scenes;

struct Sound {
    std::string_view name;
    bool plucked;
    double voicing;  // pe_voicing: 0 the piano's data, 2 steel, 3 nylon
    double pick_tau;  // ms
};

Fingerprint fingerprint(const Sound& sound, const Scene& scene) {
    std::optional<pluck::PluckSetup> pluck;
    if (sound.plucked) {
        korvane_core::params::Params strings;
        (void)strings.set("pe_voicing", sound.voicing);
        pluck = pluck::PluckSetup::from_params(strings);
    }
    auto e = stream::synth::SynthEngine::new_with(korvane_test::piano_knobs({{"pick_tau", sound.pick_tau}}), 48000,
                                                  render::QualityLevel::Final, 7, std::move(pluck));
    Fingerprint f;
    play_in_pieces(e, scene, 64, 480, [&](std::span<const float> l, std::span<const float> r) {
        f.add(l);
        f.add(r);
    });
    return f;
}

struct Expected {
    Sound sound;
    std::string_view scene;
    std::uint64_t hash;
};

TEST(SynthPiecesReference, ScenesInShortPiecesRenderTheSamplesTheyAlwaysDid) {
    const Sound struck{"struck", false, 0, 0}, plucked{"plucked", true, 0, 0}, steel{"steel", true, 2, 8},
        nylon{"nylon", true, 3, 30};
    const Expected table[] = {
        {struck, "pedalled chord", 0x57619437F045CFA2ULL},
        {plucked, "phrase", 0x806E449C28647029ULL},
        {plucked, "pedalled chord", 0x0F9EF8A3F41C09E0ULL},
        {plucked, "flood", 0xCE139283CFB3F7CFULL},
        {steel, "phrase", 0xAF93149343BCAA01ULL},
        {steel, "pedalled chord", 0xBF8DB9EAB1A3AC60ULL},
        {nylon, "phrase", 0x9B9054F10100CD01ULL},
    };
    const auto all = scenes();
    for (const Expected& x : table) {
        const auto scene = std::find_if(all.begin(), all.end(), [&](const Scene& s) { return s.name == x.scene; });
        ASSERT_NE(scene, all.end());
        const Fingerprint f = fingerprint(x.sound, *scene);
        EXPECT_GT(f.peak, 1e-3f) << x.sound.name << ", " << x.scene << ": the scene must sound";
        EXPECT_EQ(f.h, x.hash) << x.sound.name << ", " << x.scene;
        if (f.h != x.hash)
            std::printf("got {%s, \"%.*s\", 0x%016llXULL},\n", std::string(x.sound.name).c_str(), static_cast<int>(x.scene.size()),
                        x.scene.data(), static_cast<unsigned long long>(f.h));
    }
}

// Pieces that start and end on the engine's 64-frame grid, whatever their length, sound as
// 64-frame pieces do: the releases cut under a lifted pedal, the dampers landing and the strings
// the pedal lets ring fall on the same frames. Off the grid only rounding may differ.
TEST(SynthPiecesReference, PiecesOnTheGridOfAnyLengthRenderTheSameSound) {
    const auto all = scenes();
    const std::size_t sizes[] = {64, 320, 1024};
    for (std::string_view name : {"phrase", "pedalled chord"}) {
        const auto scene = std::find_if(all.begin(), all.end(), [&](const Scene& s) { return s.name == name; });
        ASSERT_NE(scene, all.end());
        std::vector<std::vector<float>> renders;
        for (std::size_t piece : sizes) {
            auto e = stream::synth::SynthEngine::new_with(korvane_test::piano_knobs(), 48000, render::QualityLevel::Final, 7,
                                                          std::nullopt);
            std::vector<float> out;
            play_in_pieces(e, *scene, piece, 480, [&](std::span<const float> l, std::span<const float> r) {
                for (std::size_t i = 0; i < l.size(); ++i) {
                    out.push_back(l[i]);
                    out.push_back(r[i]);
                }
            });
            renders.push_back(std::move(out));
        }
        for (std::size_t k = 1; k < renders.size(); ++k) {
            ASSERT_EQ(renders[k].size(), renders[0].size());
            float most = 0.0f;
            for (std::size_t i = 0; i < renders[0].size(); ++i) most = std::max(most, std::fabs(renders[k][i] - renders[0][i]));
            EXPECT_LE(most, 1e-5f) << name << ": pieces of " << sizes[k] << " frames against 64";
        }
    }
}

}  // namespace
