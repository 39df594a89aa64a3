// The whole road of a file render, with a test source in place of an instrument: a MIDI file is
// read, played through a layer mix whose layers hand their rooms to a shared hall, rendered
// offline, packaged and levelled. Each piece has its own tests; this one catches the seams.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "korvane_core/loudness/file_level.hpp"
#include "korvane_core/loudness/integrated.hpp"
#include "korvane_core/loudness/true_peak.hpp"
#include "korvane_core/midi/parse.hpp"
#include "korvane_core/params/params.hpp"
#include "korvane_core/stream/offline.hpp"
#include "korvane_core/stream/layers.hpp"
#include "korvane_core/stream/room.hpp"
#include "support/midi_writer.hpp"
#include "support/test_engine.hpp"

using namespace korvane_core;

namespace {

constexpr double kRate = 48000.0;

// A test source that runs a real room and hands it over like an instrument does.
class RoomedEngine : public korvane_test::TestEngine {
public:
    RoomedEngine(const params::Params& knobs, double frequency)
        : TestEngine(Options{.rate = kRate, .frequency = frequency, .level = 0.3f}),
          built_(stream::room::build(knobs.values, kRate, 7)) {}

    std::optional<stream::RoomHandOver> take_room() override {
        return stream::RoomHandOver(built_.description, std::move(built_.room), 0.2f);
    }

private:
    stream::room::Built built_;
};

std::vector<std::uint8_t> two_chords() {
    korvane_test::MidiTrack t;
    t.tempo(0, 500000);
    for (std::uint8_t key : {60, 64, 67}) t.note_on(0, 0, key, 100);
    for (std::uint8_t key : {60, 64, 67}) t.note_off(key == 60 ? 960 : 0, 0, key);
    for (std::uint8_t key : {62, 65, 69}) t.note_on(0, 1, key, 90);
    for (std::uint8_t key : {62, 65, 69}) t.note_off(key == 62 ? 960 : 0, 1, key);
    t.end();
    return korvane_test::midi_file(0, 480, {t});
}

}  // namespace

TEST(SoundPath, MidiFileThroughLayersAndHallToALevelledTake) {
    const auto parsed = midi::parse(two_chords());
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->events.size(), 12u);

    params::Params knobs;
    ASSERT_TRUE(knobs.set("reverb_amount", 0.3));

    stream::layers::LayerMix mix(kRate);
    // Each layer's room becomes a hall of the mix; both layers then play into slot 0's room.
    mix.set(0, std::make_unique<RoomedEngine>(knobs, 440.0), {.level = 0.0f, .delay = 0.0f, .channels = 0x1});
    mix.set(1, std::make_unique<RoomedEngine>(knobs, 660.0), {.level = -6.0f, .delay = 20.0f, .channels = 0x2});
    EXPECT_EQ(mix.halls().size(), 2u);
    mix.share_room(0b11, 0);

    double last_progress = 0.0;
    auto [left, right] = stream::render_offline_watched(mix, parsed->events, kRate, 1.0, [&](double p) {
        EXPECT_GE(p, last_progress);
        last_progress = p;
        return true;
    });
    EXPECT_DOUBLE_EQ(last_progress, 1.0);

    auto take = stream::package(std::move(left), std::move(right), parsed->events.back().time, 6, 48000);
    ASSERT_GE(take.seconds, 2.0);
    EXPECT_EQ(take.note_ons, 6u);
    EXPECT_LT(take.peak_db, 0.0);
    EXPECT_GT(take.peak_db, -40.0);
    // The room's tail rings past the second chord's end.
    const std::size_t after_last = static_cast<std::size_t>(2.0 * kRate) + 2400;
    ASSERT_LT(after_last, take.left.size());
    EXPECT_NE(take.left[after_last], 0.0f);

    const std::string report = loudness::FileLevel::Lufs(-14.0).apply(take.left, take.right, kRate);
    EXPECT_FALSE(report.empty());
    EXPECT_NEAR(loudness::integrated(take.left, take.right, kRate), -14.0, 0.5) << report;
    EXPECT_LE(loudness::true_peak_db(take.left, take.right), -0.9) << report;
}
