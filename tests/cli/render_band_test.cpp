/*
 * Renders a small two-channel song as a band, where each part is one MIDI channel with its own
 * level and file, and checks which files come out and how loud they are. Every test starts from a
 * Fixture, which writes the song and points the options at it, then fills in the band parts and
 * calls run. The level tests use solo renders as their yardstick and compare the band's files with
 * them sample by sample. The refusal tests check status and message; those for a bad file or sound
 * also check that no audio was left behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvane/cli/progress_line.hpp"
#include "korvane/cli/render.hpp"
#include "korvane/product/product.hpp"
#include "korvane_core/audio/decode.hpp"
#include "render_run.hpp"
#include "support/midi_writer.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::BandPart;
using korvane::RenderArgs;
using korvane_test::midi_file;
using korvane_test::MidiTrack;
using korvane_test::samples;
const auto run = korvane_test::run_render;

// Channel 1 plays a short note, channel 2 a chord held twice as long, both loud.
std::vector<std::uint8_t> duet() {
    // Times are ticks since the event before, and channels count from 0, while the render options
    // count from 1. The short note ends at tick 48 and the chord at 48 + 48 = 96: half a beat
    // against a whole one.
    MidiTrack t;
    t.note_on(0, 0, 64, 120).note_on(0, 1, 40, 127).note_on(0, 1, 47, 127).note_on(0, 1, 52, 127);
    t.note_off(48, 0, 64).note_off(48, 1, 40).note_off(0, 1, 47).note_off(0, 1, 52).end();
    return midi_file(0, 96, {t});
}

struct Fixture {
    korvane_test::TempFolder folder;
    RenderArgs args;

    explicit Fixture(const std::string& name) : folder(name) {
        const auto bytes = duet();
        // The stream is a temporary, closed at the end of this statement, so the whole song is on
        // disk before a run reads it.
        std::ofstream(at("duet.mid"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        args.input = at("duet.mid");
        args.max_tail = 0.3;
    }
    fs::path at(const std::string& name) const { return folder.path() / name; }
    BandPart part(std::uint8_t channel, float db, const std::string& file) const { return BandPart{at(file), db, channel}; }

    // The channel rendered on its own, unlimited, as f32 WAV samples.
    std::vector<float> solo(std::uint8_t channel) {
        // Works on a copy, so the fixture's own options stay as they were. Each call writes over
        // solo.wav, but earlier results are already held in their returned vectors.
        RenderArgs one = args;
        one.band_part.clear();
        one.channel = channel;
        one.output = at("solo.wav");
        EXPECT_TRUE(run(one).outcome.has_value());
        return samples(at("solo.wav"));
    }
};

TEST(BandRender, RefusesTooManyPartsAndRepeatedChannelsBeforeReading) {
    Fixture f("band-refusals");
    // The input does not exist, so a complaint about the parts can only come from a check made
    // before reading.
    f.args.input = f.at("missing.mid");
    f.args.band_part = {f.part(1, 0, "a.wav"), f.part(2, 0, "b.wav"), f.part(3, 0, "c.wav"), f.part(4, 0, "d.wav"),
                        f.part(5, 0, "e.wav")};
    auto r = run(f.args);
    ASSERT_FALSE(r.outcome.has_value());
    EXPECT_EQ(r.outcome.error().status, 1);
    EXPECT_EQ(r.outcome.error().message, "5 parts: at most 4");

    // The repeated channel is neither adjacent nor on the same file, so only a comparison of all
    // the channels finds it.
    f.args.band_part = {f.part(2, 0, "a.wav"), f.part(3, 0, "b.wav"), f.part(2, -3, "c.wav")};
    r = run(f.args);
    ASSERT_FALSE(r.outcome.has_value());
    EXPECT_EQ(r.outcome.error().status, 1);
    EXPECT_EQ(r.outcome.error().message, "channel 2 is given twice");
}

TEST(BandRender, QuietPartsAreTheirRendersAtTheirLevelsAllAsLongAsTheLongest) {
    Fixture f("band-quiet");
    const auto solo1 = f.solo(1), solo2 = f.solo(2);
    // Channel 3 has no notes in the song: it earns a warning, yet still gets a file of zeros as
    // long as the others.
    f.args.band_part = {f.part(1, -30, "one.wav"), f.part(2, -24, "two.wav"), f.part(3, 0, "three.flac")};
    f.args.sound.verbose = true;
    const auto r = run(f.args);
    ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error().message;
    EXPECT_THAT(r.err, testing::MatchesRegex("warning: no notes on channel 3\n"
                                             "3 parts \\(channel 1 at -30\\.0 dB, channel 2 at -24\\.0 dB, channel 3 at \\+0\\.0 dB\\), "
                                             "4 notes, together through the live limiter: it took at most 0\\.0 dB; [0-9]+\\.[0-9][0-9]s\n"));

    const auto one = samples(f.at("one.wav")), two = samples(f.at("two.wav")), three = samples(f.at("three.flac"));
    EXPECT_EQ(one.size(), two.size());
    EXPECT_EQ(three.size(), two.size());
    EXPECT_EQ(two.size(), std::max(solo1.size(), solo2.size()));
    for (float s : three) ASSERT_EQ(s, 0.0f);
    const std::pair<const std::vector<float>*, const std::vector<float>*> pairs[] = {{&one, &solo1}, {&two, &solo2}};
    // The levels are amplitude factors: -30 dB is about 0.0316 and -24 dB about 0.0631, low enough
    // to leave the limiter idle.
    const double levels[] = {std::pow(10.0, -30.0 / 20.0), std::pow(10.0, -24.0 / 20.0)};
    for (int p = 0; p < 2; ++p) {
        const auto& file = *pairs[p].first;
        const auto& solo = *pairs[p].second;
        for (std::size_t i = 0; i < file.size(); ++i) {
            // A part shorter than the longest is padded, so past the end of its solo the file must
            // hold silence.
            const double expected = i < solo.size() ? solo[i] * levels[p] : 0.0;
            ASSERT_NEAR(file[i], expected, 1e-6 * std::abs(expected) + 1e-9) << "part " << p + 1 << " sample " << i;
        }
    }
}

TEST(BandRender, ALoudPartLowersEveryPartAtTheSameFrames) {
    Fixture f("band-loud");
    const auto solo1 = f.solo(1), solo2 = f.solo(2);
    // One part is cut to a tenth and the other raised about fourfold, so the limiter has to act on
    // the second, and the first must follow it down.
    f.args.band_part = {f.part(1, -20, "one.wav"), f.part(2, 12, "two.wav")};
    const auto r = run(f.args);
    ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error().message;
    EXPECT_EQ(r.err, "");
    const auto one = samples(f.at("one.wav")), two = samples(f.at("two.wav"));
    ASSERT_EQ(one.size(), two.size());
    // Where both parts sound, each file's ratio to its level-scaled solo is the limiter's gain: the same for both.
    const double l1 = std::pow(10.0, -20.0 / 20.0), l2 = std::pow(10.0, 12.0 / 20.0);
    std::size_t compared = 0;
    double lowest = 1.0;
    for (std::size_t i = 0; i < std::min({one.size(), solo1.size(), solo2.size()}); ++i) {
        // Near silence the division below would magnify rounding, so only samples where both solos
        // are clearly audible count.
        if (std::abs(solo1[i]) < 1e-3f || std::abs(solo2[i]) < 1e-3f) continue;
        const double g1 = one[i] / (solo1[i] * l1), g2 = two[i] / (solo2[i] * l2);
        ASSERT_NEAR(g1, g2, 1e-4) << i;
        lowest = std::min(lowest, g1);
        ++compared;
    }
    // Without this count the loop could skip every sample and still pass. A lowest gain under 0.5
    // means more than 6 dB of limiting took place.
    EXPECT_GT(compared, 1000u);
    EXPECT_LT(lowest, 0.5);
}

TEST(BandRender, APartPresetReplacesThePresetFile) {
    Fixture f("band-part-preset");
    f.args.sound.preset_file = f.at("missing-preset.json");
    f.args.band_part = {f.part(2, 0, "two.wav")};
    // Without a part preset the missing preset file is read, and refused.
    auto r = run(f.args);
    ASSERT_FALSE(r.outcome.has_value());
    EXPECT_EQ(r.outcome.error().status, 1);
    // The last part preset for the channel wins; one for another channel changes nothing.
    f.args.part_preset = {{2, "no such sound"}, {5, "no such sound"}, {2, "default"}};
    // The preset file is still missing here, so success shows that the part's own preset stood in
    // for it.
    r = run(f.args);
    ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error().message;
    EXPECT_TRUE(fs::exists(f.at("two.wav")));
}

TEST(BandRender, AFileThatCannotBeWrittenStopsBeforeAnyRender) {
    Fixture f("band-unwritable");
    // The first part's file could be written; it must still be absent after the second is refused.
    f.args.band_part = {f.part(1, 0, "one.wav"), f.part(2, 0, "nowhere/two.wav")};
    const auto r = run(f.args);
    ASSERT_FALSE(r.outcome.has_value());
    EXPECT_EQ(r.outcome.error().status, 2);
    EXPECT_EQ(r.outcome.error().message,
              "cannot write " + f.at("nowhere/two.wav").string() + ": No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(f.at("one.wav")));
    EXPECT_EQ(r.err, "");
}

TEST(BandRender, APartWhoseSoundIsRefusedStopsTheBandBeforeAnyPartRenders) {
    Fixture f("band-refused-sound");
    // Atomic, so the count holds even if parts report from several threads.
    std::atomic<int> halfway{0};
    korvane::cli::on_half_rendered([&] { ++halfway; });
    f.args.band_part = {f.part(1, 0, "one.wav"), f.part(2, 0, "two.wav"), f.part(3, 0, "three.wav"), f.part(4, 0, "four.wav")};
    f.args.part_preset = {{4, "no such sound"}};
    // The expected text comes from the sound options themselves, so this test does not fix its
    // wording.
    korvane::SoundArgs fourth = f.args.sound;
    fourth.preset = "no such sound";
    const auto refusal = fourth.player_params();
    ASSERT_FALSE(refusal.has_value());
    const auto r = run(f.args);
    ASSERT_FALSE(r.outcome.has_value());
    EXPECT_EQ(r.outcome.error().status, 1);
    EXPECT_EQ(r.outcome.error().message, refusal.error());
    EXPECT_EQ(halfway.load(), 0);
    for (const auto* name : {"one.wav", "two.wav", "three.wav", "four.wav"}) EXPECT_FALSE(fs::exists(f.at(name))) << name;

    // With a sound it knows, every part renders.
    f.args.part_preset = {{4, "default"}};
    ASSERT_TRUE(run(f.args).outcome.has_value());
    EXPECT_EQ(halfway.load(), 4);
    // The callback refers to a counter local to this test, so an empty one takes its place before
    // later renders.
    korvane::cli::on_half_rendered({});
}

}  // namespace
