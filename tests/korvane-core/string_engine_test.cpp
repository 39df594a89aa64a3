#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <numbers>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "korvane_base/mapped_blocks.hpp"
#include "korvane_base/simd.hpp"
#include "korvane_core/loudness/integrated.hpp"
#include "korvane_core/midi/parse.hpp"
#include "korvane_core/params/table.hpp"
#include "korvane_core/stream/dynamics.hpp"
#include "korvane_core/stream/offline.hpp"
#include "korvane_core/stream/room.hpp"
#include "korvane_core/stream/strings/engine.hpp"
#include "korvane_core/stream/strings/release.hpp"
#include "orvik/amp.hpp"
#include "support/alloc_counter.hpp"
#include "support/cache_home.hpp"
#include "support/default_sound.hpp"
#include "support/held_now.hpp"
#include "support/knobs.hpp"
#include "support/midi_writer.hpp"
#include "support/resident_pages.hpp"

namespace fs = std::filesystem;
using namespace korvane_core;
using korvane_core::midi::Art;
using korvane_core::midi::EventKind;
using korvane_core::stream::BLOCK_FRAMES;
using korvane_core::stream::strings::StringEngine;
using korvane_core::stream::strings::Voice;

namespace {

constexpr double kRate = 48000.0;

using korvane_test::knob_set;

// Renders blocks into the two buffers, returning the left channel of each block appended.
struct Out {
    std::vector<float> left = std::vector<float>(BLOCK_FRAMES), right = std::vector<float>(BLOCK_FRAMES);
    std::vector<float> all_left, all_right;
    void block(StringEngine& e) {
        e.process(left, right);
        all_left.insert(all_left.end(), left.begin(), left.end());
        all_right.insert(all_right.end(), right.begin(), right.end());
    }
};

// Keeps the dynamics cache files of these tests in a folder of their own.
class CacheFolder : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("korvane-string-engine-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        home_.emplace(dir_);
    }
    void TearDown() override {
        home_.reset();
        fs::remove_all(dir_);
    }
    // The files the engine measured, not the responses of its room, which it keeps as well.
    std::size_t cache_files() const {
        std::size_t n = 0;
        if (fs::exists(dir_))
            for (const auto& f : fs::recursive_directory_iterator(dir_))
                n += f.is_regular_file() && f.path().extension() != ".room" ? 1 : 0;
        return n;
    }
    fs::path dir_;
    std::optional<korvane_test::CacheHome> home_;
};

// The amplifier measures its trim into the cache: these keep it in a folder of their own.
class StringEngineAmplifier : public CacheFolder {};

std::size_t undamped(const StringEngine& e) {
    return static_cast<std::size_t>(std::ranges::count_if(
        e.voices(), [](const Voice& v) { return !v.incidental && !(v.damping >= stream::strings::kStopRate); }));
}

}  // namespace

// ---------------------------------------------------------------------------------------- events

TEST(StringEngineEvents, NoteOffBeforeNoteOnOfOneKeyAtOneOffset) {
    StringEngine e(knob_set({{"finger_noise", 0}}), kRate, 7);
    Out out;
    e.event(10, EventKind::NoteOn(52, 100));
    out.block(e);
    // The note-on arrives first, the note-off second; the note-off still goes first.
    e.event(300, EventKind::NoteOn(52, 90));
    e.event(300, EventKind::NoteOff(52));
    out.block(e);
    ASSERT_EQ(e.voices().size(), 2u);
    EXPECT_TRUE(e.voices()[0].released);
    EXPECT_FALSE(e.voices()[1].released);
    EXPECT_EQ(e.voices()[1].velocity, 90);
}

TEST(StringEngineEvents, OffsetsPastAPieceLandOnItsLastFrame) {
    StringEngine e(knob_set(), kRate, 7);
    std::vector<float> left(128), right(128);
    e.event(1000, EventKind::NoteOn(40, 100));
    e.event(1020, EventKind::NoteOn(64, 100));
    e.process_piece(left, right);
    ASSERT_EQ(e.voices().size(), 2u);
    // Both started on frame 127: one sample rendered each.
    EXPECT_EQ(e.voices()[0].age, 1u);
    EXPECT_EQ(e.voices()[1].age, 1u);
    EXPECT_EQ(e.block_start(), 128u);
}

TEST(StringEngineEvents, SustainHoldsAndAValueBelow64Releases) {
    StringEngine e(knob_set(), kRate, 7);
    Out out;
    e.event(0, EventKind::Sustain(127));
    e.event(0, EventKind::NoteOn(45, 100));
    e.event(500, EventKind::NoteOff(45));
    out.block(e);
    ASSERT_EQ(e.voices().size(), 1u);
    EXPECT_TRUE(e.voices()[0].held);
    EXPECT_FALSE(e.voices()[0].released);
    e.event(0, EventKind::Sustain(63));
    out.block(e);
    const Voice& v = e.voices()[0];
    EXPECT_FALSE(v.held);
    EXPECT_TRUE(v.released);
    EXPECT_DOUBLE_EQ(v.damping, 6.907 / std::max(v.release_time, 0.001));
    EXPECT_EQ(v.released_at, std::numeric_limits<std::uint64_t>::max()) << "the pedal leaves the release time alone";
}

TEST(StringEngineEvents, NoteOffReleasesAtItsSample) {
    StringEngine e(knob_set(), kRate, 7);
    Out out;
    e.event(0, EventKind::NoteOn(45, 100));
    e.event(500, EventKind::NoteOff(45));
    out.block(e);
    ASSERT_EQ(e.voices().size(), 1u);
    EXPECT_TRUE(e.voices()[0].released);
    EXPECT_EQ(e.voices()[0].released_at, 500u);
    e.event(0, EventKind::NoteOn(47, 0));  // velocity 0: a note-off of a key that does not sound
    e.event(0, EventKind::NoteOn(50, 100));
    e.event(5, EventKind::NoteOn(50, 0));
    out.block(e);
    ASSERT_EQ(e.voices().size(), 2u);
    EXPECT_TRUE(e.voices()[1].released) << "velocity 0 is a note-off";
    EXPECT_EQ(e.voices()[1].released_at, 1024u + 5u);
}

TEST(StringEngineEvents, BendReachesOnlyUnreleasedVoicesOfItsKey) {
    StringEngine e(knob_set({{"keyboard_mode", 1}, {"finger_noise", 0}}), kRate, 7);
    Out out;
    e.event(0, EventKind::NoteOn(60, 100));
    e.event(1, EventKind::NoteOff(60));
    e.event(2, EventKind::NoteOn(64, 100));
    e.event(3, EventKind::NoteOn(60, 100));
    e.event(4, EventKind::Bend(60, 150));
    out.block(e);
    ASSERT_EQ(e.voices().size(), 3u);
    EXPECT_EQ(e.voices()[0].bend_target, 0.0);    // released
    EXPECT_EQ(e.voices()[1].bend_target, 0.0);    // another key
    EXPECT_EQ(e.voices()[2].bend_target, 150.0);  // sounding
}

TEST(StringEngineEvents, ModesAndStyles) {
    StringEngine e(knob_set(), kRate, 7);
    Out out;
    EXPECT_FALSE(e.keys_mode());
    e.event(0, EventKind::LeadStyle(9));
    e.event(0, EventKind::Keys(1));
    e.event(0, EventKind::Level(-6.0f));  // not the strings' business
    e.event(0, EventKind::Soft(127));
    out.block(e);
    EXPECT_EQ(e.lead_style(), 4);
    EXPECT_TRUE(e.keys_mode());
    EXPECT_TRUE(e.voices().empty());
}

// ------------------------------------------------------------------------------------ note start

TEST(StringEngineNoteStart, KeysModeKeeps31UndampedBeforeEachNewNote) {
    StringEngine e(knob_set({{"keyboard_mode", 1}}), kRate, 7);
    Out out;
    for (int k = 0; k < 33; ++k) {
        e.event(0, EventKind::NoteOn(static_cast<std::uint8_t>(40 + k), 100));
        out.block(e);
        EXPECT_LE(undamped(e), 32u) << "after note " << k;
    }
    ASSERT_EQ(e.voices().size(), 33u);
    EXPECT_EQ(undamped(e), 32u);
    // 32 rang undamped before the 33rd: the oldest gave way, and only it.
    EXPECT_GE(e.voices()[0].damping, stream::strings::kStopRate);
    EXPECT_LT(e.voices()[1].damping, stream::strings::kStopRate);
}

TEST(StringEngineNoteStart, OneStringOneNoteWithoutKeysMode) {
    StringEngine e(knob_set(), kRate, 7);
    Out out;
    // Key 40 fits only the lowest string (open E): the second note takes it over.
    e.event(0, EventKind::NoteOn(40, 100));
    e.event(100, EventKind::NoteOn(40, 100));
    out.block(e);
    ASSERT_EQ(e.voices().size(), 2u);
    EXPECT_EQ(e.voices()[0].string, 0u);
    EXPECT_EQ(e.voices()[1].string, 0u);
    EXPECT_TRUE(e.voices()[0].released);
    EXPECT_DOUBLE_EQ(e.voices()[0].damping, stream::strings::kStopRate);  // 60 dB in 20 ms
    EXPECT_FALSE(e.voices()[1].released);
}

TEST(StringEngineNoteStart, StringChoiceAndHand) {
    // Standard tuning, hand at home (fret 0 by default): key 45 is string 1 open, key 50
    // string 2 open; key 52 is fret 2 of string 2.
    struct Case {
        std::uint8_t key;
        std::size_t string;
        bool fretted;
    };
    const Case cases[] = {{45, 1, false}, {50, 2, false}, {52, 2, true}, {41, 0, true}};
    for (const auto& c : cases) {
        StringEngine e(knob_set(), kRate, 7);
        Out out;
        e.event(0, EventKind::NoteOn(c.key, 100));
        out.block(e);
        ASSERT_EQ(e.voices().size(), 1u);
        EXPECT_EQ(e.voices()[0].string, c.string) << int(c.key);
        EXPECT_EQ(e.voices()[0].fretted, c.fretted) << int(c.key);
    }
}

TEST(StringEngineNoteStart, SetupForFollowsKeyCurvesLikeAFreshSetup) {
    params::Params p = knob_set();
    ASSERT_TRUE(p.set_curve("string_sustain", {-2, -1, 0, 1, 2, 3, 4, 5}));
    ASSERT_TRUE(p.set_curve("pluck_point", {0.3, 0, 0, 0, 0, 0, 0, -0.3}));
    StringEngine e(p, kRate, 7);
    for (int key : {10, 24, 30, 60, 66, 108, 120}) {
        const pluck::Setup fresh(params::knobs().at_note(p.values, p.curves, key));
        const pluck::Setup& got = e.setup_for(static_cast<std::uint8_t>(key));
        EXPECT_EQ(got.string_sustain, fresh.string_sustain) << key;
        EXPECT_EQ(got.pluck_point, fresh.pluck_point) << key;
        EXPECT_EQ(got.string_hf, fresh.string_hf) << key;
        EXPECT_EQ(got.pluck_soft, fresh.pluck_soft) << key;
        EXPECT_EQ(got.pluck_with(static_cast<std::uint8_t>(std::clamp(key, 40, 88)), 100, 0, kRate, {}),
                  fresh.pluck_with(static_cast<std::uint8_t>(std::clamp(key, 40, 88)), 100, 0, kRate, {}))
            << key;
    }
}

// ------------------------------------------------------------------------------------- rendering

TEST(StringEngineRendering, PluckRiseFadesInAlongARaisedCosine) {
    StringEngine plain(knob_set(), kRate, 7);
    StringEngine rising(knob_set({{"pluck_rise", 20}}), kRate, 7);
    Out a, b;
    for (auto* e : {&plain, &rising}) e->event(0, EventKind::NoteOn(52, 100));
    a.block(plain);
    b.block(rising);
    EXPECT_EQ(plain.voices()[0].fade_in, 0u);
    EXPECT_EQ(rising.voices()[0].fade_in, 960u);
    for (std::size_t k = 0; k < BLOCK_FRAMES; ++k) {
        const double g = 0.5 - 0.5 * std::cos(std::numbers::pi * std::min(1.0, static_cast<double>(k) / 960.0));
        EXPECT_NEAR(b.left[k], g * a.left[k], 1e-6 * std::abs(a.left[k]) + 1e-12) << k;
    }
    EXPECT_EQ(b.left[1000], a.left[1000]);
}

TEST_F(StringEngineAmplifier, BodyConvolversFollowWidthAndAmplifier) {
    struct Case {
        double amp_on, body_mix, body_width;
        std::size_t convolvers;
    };
    for (const auto& c : {Case{0, 0, 0.5, 0}, Case{0, 1, 0, 1}, Case{0, 1, 0.5, 2}, Case{1, 1, 0.5, 1}}) {
        StringEngine e(knob_set({{"amp_on", c.amp_on}, {"body_mix", c.body_mix}, {"body_width", c.body_width}}), kRate, 7);
        EXPECT_EQ(e.body_convolvers(), c.convolvers) << c.amp_on << " " << c.body_mix << " " << c.body_width;
    }
}

TEST(StringEngineRendering, StereoOnlyWithTheSecondBodySide) {
    StringEngine mono(knob_set({{"body_mix", 1}}), kRate, 7);
    StringEngine wide(knob_set({{"body_mix", 1}, {"body_width", 0.7}}), kRate, 7);
    Out a, b;
    for (auto* e : {&mono, &wide}) e->event(0, EventKind::NoteOn(52, 100));
    a.block(mono);
    b.block(wide);
    EXPECT_EQ(a.left, a.right);
    EXPECT_NE(b.left, b.right);
    EXPECT_EQ(a.left, b.left) << "the first side is the same in both";
}

TEST(StringEngineRendering, TakeRoomLeavesNeitherRoomNorOutputGain) {
    const auto knobs = knob_set({{"gain", -6}, {"space_level", 2}, {"reverb_amount", 0.3}});
    StringEngine kept(knobs, kRate, 7);
    StringEngine taken(knobs, kRate, 7);
    EXPECT_TRUE(kept.room_description().starts_with("ReverbSpec")) << kept.room_description();
    auto hand_over = taken.take_room();
    ASSERT_TRUE(hand_over);
    EXPECT_EQ(hand_over->description, kept.room_description());
    ASSERT_TRUE(hand_over->room);
    const float gain = static_cast<float>(0.2 * std::pow(10.0, -4.0 / 20.0));
    EXPECT_EQ(hand_over->level, gain);
    EXPECT_FALSE(taken.has_room());
    // Running the handed-over room and gain after the engine gives what the engine gave.
    Out a, b;
    for (auto* e : {&kept, &taken}) e->event(0, EventKind::NoteOn(52, 100));
    for (int i = 0; i < 3; ++i) {
        a.block(kept);
        b.block(taken);
        hand_over->room->run(b.left, b.right, false);
        for (std::size_t k = 0; k < BLOCK_FRAMES; ++k) {
            EXPECT_EQ(a.left[k], b.left[k] * gain) << k;
            EXPECT_EQ(a.right[k], b.right[k] * gain) << k;
        }
    }
    auto again = taken.take_room();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->room);
    EXPECT_EQ(again->description, kept.room_description());
}

TEST(StringEngineRendering, NoReverbIsOff) {
    StringEngine e(knob_set(), kRate, 7);
    EXPECT_EQ(e.room_description(), "off");
    EXPECT_FALSE(e.has_room());
    EXPECT_FALSE(e.has_eq());
    auto h = e.take_room();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->description, "off");
    EXPECT_FALSE(h->room);
}

TEST_F(StringEngineAmplifier, OnlyWhenTheKnobAsks) {
    EXPECT_FALSE(StringEngine(knob_set({{"amp_on", 0}}), kRate, 7).has_amp());
    EXPECT_FALSE(StringEngine(knob_set({{"amp_on", 0.49}}), kRate, 7).has_amp());
    StringEngine dry(knob_set({{"amp_on", 0}}), kRate, 7);
    StringEngine amped(knob_set({{"amp_on", 1}, {"amp_voice", 2}}), kRate, 7);
    ASSERT_TRUE(amped.has_amp());
    // The same note through valves and a cabinet: finite, sounding, and not the dry note.
    Out a, b;
    for (auto* e : {&dry, &amped}) e->event(0, EventKind::NoteOn(52, 100));
    for (int i = 0; i < 8; ++i) {
        a.block(dry);
        b.block(amped);
    }
    EXPECT_TRUE(std::ranges::all_of(b.all_left, [](float x) { return std::isfinite(x); }));
    EXPECT_TRUE(std::ranges::any_of(b.all_left, [](float x) { return std::abs(x) > 1e-4f; }));
    EXPECT_NE(a.all_left, b.all_left);
}

// ------------------------------------------------------------------------------- idle and report

TEST(StringEngineIdle, VoicesAndTailsKeepItBusy) {
    StringEngine e(knob_set({{"body_mix", 1}, {"reverb_amount", 0.2}, {"reverb_decay", 0.3}, {"reverb_size", 0.1}}),
                   kRate, 7);
    Out out;
    EXPECT_TRUE(e.idle());
    e.event(0, EventKind::NoteOn(64, 100));
    e.event(1, EventKind::NoteOff(64));
    out.block(e);
    EXPECT_FALSE(e.idle());
    int blocks = 0;
    while (!e.voices().empty() && blocks < 2000) {
        EXPECT_FALSE(e.idle());
        out.block(e);
        ++blocks;
    }
    ASSERT_TRUE(e.voices().empty());
    EXPECT_FALSE(e.idle()) << "the block that lost the last voice still fed the body and the room";
    while (!e.idle() && blocks < 4000) {
        out.block(e);
        ++blocks;
    }
    EXPECT_TRUE(e.idle());
    // Once idle, blocks are silent.
    out.block(e);
    EXPECT_TRUE(std::ranges::all_of(out.left, [](float x) { return x == 0.0f; }));
}

// A clean amplifier with nothing else behind the strings: no body, no room, no finger noises.
params::Params amp_only(double voice) {
    return knob_set({{"amp_on", 1}, {"amp_voice", voice}, {"body_mix", 0}, {"finger_noise", 0}});
}

TEST_F(StringEngineAmplifier, NotIdleUntilTheAmplifierRests) {
    StringEngine e(amp_only(0), kRate, 7);
    ASSERT_TRUE(e.has_amp());
    ASSERT_FALSE(e.has_room());
    ASSERT_EQ(e.body_convolvers(), 0u);
    Out out;
    e.event(0, EventKind::NoteOn(64, 100));
    e.event(1, EventKind::NoteOff(64));
    int blocks = 0;
    do {
        out.block(e);
        ++blocks;
    } while (!e.voices().empty() && blocks < 2000);
    ASSERT_TRUE(e.voices().empty());
    ASSERT_FALSE(e.string_bursts().pending());
    EXPECT_FALSE(e.idle()) << "the voices are gone, the amplifier and cabinet still ring";
    // Silent input brings it to rest after 0.3 s of quiet output: 15 blocks, and a few more for
    // the cabinet's and the valves' ring to fall below the quiet level.
    int resting = 0;
    while (!e.idle() && resting < 100) {
        out.block(e);
        ++resting;
    }
    EXPECT_TRUE(e.idle());
    EXPECT_GE(resting, 14);
    EXPECT_LT(resting, 60);
}

TEST_F(StringEngineAmplifier, WarmUpEndsAtRest) {
    // An amplifier fresh from its operating point has not yet heard the silence it rests after;
    // the engine plays that silence to it while it is built, and starts idle.
    for (const double voice : {0.0, 1.0, 2.0, 3.0, 4.0, 5.0}) {
        const auto knobs = amp_only(voice);
        auto fresh = orvik::Amp::make([&](std::string_view name) { return knobs.get(name); }, kRate);
        ASSERT_TRUE(fresh) << voice;
        EXPECT_FALSE(fresh->at_rest()) << voice;
        std::vector<double> silence(BLOCK_FRAMES);
        int blocks = 0;
        for (; !fresh->at_rest() && blocks < 1000; ++blocks) {
            std::ranges::fill(silence, 0.0);
            fresh->process(silence);
        }
        EXPECT_LE(blocks, 562) << voice;

        StringEngine e(knobs, kRate, 7);
        ASSERT_TRUE(e.has_amp()) << voice;
        EXPECT_TRUE(e.idle()) << voice;
    }
}

TEST(StringEngineReport, CountsOnlyWhileMeasuringTailsAlways) {
    StringEngine e(knob_set({{"body_mix", 1}}), kRate, 7);
    Out out;
    e.event(0, EventKind::NoteOn(52, 100));
    out.block(e);
    auto off = e.take_parts();
    EXPECT_EQ(off.blocks, 0u);
    EXPECT_EQ(off.voices_ns, 0u);
    EXPECT_EQ(off.note_starts, 0u);
    EXPECT_EQ(off.body_busy, 1u) << "tails are reported whether measuring or not";
    EXPECT_EQ(off.rooms_busy, 0u);

    stream::MEASURING.store(true);
    e.event(100, EventKind::NoteOn(57, 100));
    e.event(200, EventKind::NoteOn(62, 100));
    out.block(e);
    const auto last = e.last_piece();
    out.block(e);
    stream::MEASURING.store(false);
    const auto on = e.take_parts();
    EXPECT_EQ(on.blocks, 2u);
    EXPECT_EQ(on.segments, 3u + 1u);  // [0,100), [100,200), [200,1024), then one whole block
    EXPECT_EQ(on.note_starts, 2u);
    EXPECT_EQ(on.partials, 3u);
    EXPECT_GT(on.resonance_partials, 3u);
    EXPECT_GT(on.voices_ns, 0u);
    EXPECT_EQ(on.body_busy, 1u);
    EXPECT_EQ(on.unnamed_16, 0u);
    EXPECT_EQ(last.blocks, 1u);
    EXPECT_EQ(last.segments, 3u);
    EXPECT_EQ(last.note_starts, 2u);
    EXPECT_EQ(e.take_parts().blocks, 0u) << "taking the report clears it";
}

// ---------------------------------------------------------------------------------- construction

TEST(VelocityGains, StretchTheMeasuredRangeToTheKnob) {
    stream::dynamics::Levels levels;
    for (std::size_t v = 0; v < 128; ++v) levels.level[v] = -20.0 * (127.0 - static_cast<double>(std::max<std::size_t>(v, 1))) / 126.0;
    struct Case {
        double dynamics, expected_range;
    };
    for (const auto& c : {Case{30, 30}, Case{3, 6}, Case{90, 60}}) {
        const auto g = stream::dynamics::velocity_gains(levels, c.dynamics);
        EXPECT_EQ(g[127], 1.0f);
        // The measured 20 dB become the target: the gain adds the difference.
        EXPECT_NEAR(20.0 * std::log10(g[1]), -(c.expected_range - 20.0), 1e-4) << c.dynamics;
        for (std::size_t v = 0; v < 128; ++v)
            EXPECT_FLOAT_EQ(g[v], static_cast<float>(std::pow(10.0, levels.level[v] * (c.expected_range / 20.0 - 1.0) / 20.0)));
    }
    // A range under 1 dB counts as 1 dB.
    stream::dynamics::Levels flat;
    flat.level.fill(0.0);
    flat.level[0] = flat.level[1] = -0.5;
    EXPECT_NEAR(20.0 * std::log10(stream::dynamics::velocity_gains(flat, 30)[1]), -0.5 * 29.0, 1e-4);
}

TEST_F(CacheFolder, DynamicsZeroMeasuresNothing) {
    StringEngine e(knob_set(), 16000.0, 7);
    EXPECT_FALSE(e.velocity_gains());
    EXPECT_EQ(cache_files(), 0u);
}

TEST_F(CacheFolder, DynamicsMeasuredOnceThenKept) {
    constexpr double rate = 16000.0;
    const auto knobs = knob_set({{"dynamics", 30}, {"reverb_amount", 0.3}});
    StringEngine first(knobs, rate, 11);
    ASSERT_TRUE(first.velocity_gains());
    EXPECT_EQ(cache_files(), 1u);
    const auto levels = stream::dynamics::levels_for(knobs, rate, 11, StringEngine::factory());
    const double range = std::max(-levels->level[1], 1.0);
    for (std::size_t v = 0; v < 128; ++v)
        EXPECT_EQ((*first.velocity_gains())[v],
                  static_cast<float>(std::pow(10.0, levels->level[v] * (30.0 / range - 1.0) / 20.0)));
    EXPECT_LT(levels->level[1], -1.0) << "soft plucks are quieter";

    // The second engine takes the table from memory: no file is read or written.
    fs::remove_all(dir_);
    StringEngine second(knobs, rate, 11);
    EXPECT_EQ(cache_files(), 0u);
    EXPECT_EQ(*second.velocity_gains(), *first.velocity_gains());
}

// ----------------------------------------------------------------------- allocation, determinism

namespace {

// Sanitizer builds run many times slower: they play shorter passages.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kScale = 4;
#else
constexpr int kScale = 1;
#endif

// Dense playing: chords, runs, pedal, bends, keys mode on and off, palm mutes, dead notes,
// harmonics and long squeaks, strums and strum offs, legato, trills and every gesture, offsets
// all over the block, in whole blocks or in pieces of uneven length.
template <typename Render>
void dense_passage(StringEngine& e, int blocks, Render render) {
    std::uint64_t step = 0;
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < 6; ++i) {
            const auto key = static_cast<std::uint8_t>(40 + (step * 7 + static_cast<std::uint64_t>(i) * 5) % 45);
            const std::size_t at = (step * 131 + static_cast<std::uint64_t>(i) * 97) % 1024;
            e.event(at, EventKind::NoteOn(key, static_cast<std::uint8_t>(20 + (step * 13) % 108)));
            if (i % 2 == 0) e.event((at + 300) % 1024, EventKind::NoteOff(key));
            if (i == 3) e.event(at, EventKind::Bend(key, static_cast<std::int16_t>(step % 200)));
            ++step;
        }
        if (b % 16 == 0) e.event(0, EventKind::Sustain(127));
        if (b % 16 == 9) e.event(512, EventKind::Sustain(0));
        if (b % 50 == 25) e.event(0, EventKind::Keys(b % 100 == 25 ? 1 : 0));
        if (b % 7 == 0) e.event(5, EventKind::Articulation(60, 40, Art::palm_mute, 0));
        if (b % 7 == 3) e.event(5, EventKind::Articulation(62, 0, Art::dead, 0));
        if (b % 7 == 5) e.event(5, EventKind::Articulation(57, 0, Art::harmonic, 0));
        if (b % 11 == 4) e.squeak(0, 1, 13, 1.3, true);  // the longest slide's squeak
        // Strums (some stopped by the hand), legato runs, trills and every gesture.
        if (b % 5 == 1) {
            e.event(200, EventKind::Strum(static_cast<std::uint8_t>(b % 3), 6, static_cast<std::uint8_t>(b % 2)));
            for (std::uint8_t k : {40, 47, 52, 56, 59, 64}) e.event(200, EventKind::NoteOn(k, 90));
        }
        if (b % 10 == 6) e.event(100, EventKind::StrumOff());
        const auto art = static_cast<std::uint8_t>(3 + b % 21);  // hammer-on to slide-in auto
        const auto key = static_cast<std::uint8_t>(45 + b % 12);
        e.event(700, EventKind::Articulation(key, static_cast<std::uint8_t>(b * 37 % 128), Art(art),
                                             static_cast<std::uint16_t>(b % 3 == 0 ? 0 : 400)));
        e.event(700, EventKind::NoteOn(key, 100));
        if (b % 4 == 0) e.event(900, EventKind::NoteOff(key));
        if (b % 9 == 2) e.event(0, EventKind::LeadStyle(static_cast<std::uint8_t>(b % 5)));
        render(e, b);
    }
}

std::vector<float> render_dense(const params::Params& knobs, std::uint64_t seed, bool portable, int blocks = 60 / kScale) {
    korvane_base::simd::force_portable(portable);
    StringEngine e(knobs, kRate, seed);
    Out out;
    dense_passage(e, blocks, [&](StringEngine& en, int) { out.block(en); });
    korvane_base::simd::force_portable(false);
    return out.all_left;
}

// The default sound with every stage: the amplifier, the equaliser and the room.
params::Params full_chain() {
    params::Params p;
    p.values = korvane_test::default_sound();
    p.values[*params::Params::index("amp_on")] = 1.0;
    p.values[*params::Params::index("reverb_amount")] = 0.3;
    p.values[*params::Params::index("eq_2k")] = 3.0;
    p.values[*params::Params::index("pluck_rise")] = 5.0;
    // Every noise: fret rattle at its longest, sympathetic strings, fingers lifted at chords.
    p.values[*params::Params::index("rattle")] = -30.0;
    p.values[*params::Params::index("rattle_ms")] = 4000.0;
    p.values[*params::Params::index("string_sympathy")] = 1.0;
    p.values[*params::Params::index("let_ring_lift")] = 1.0;
    p.values[*params::Params::index("body_knock")] = 0.5;
    p.values[*params::Params::index("body_step")] = 1.0;
    return p;
}

}  // namespace

// The full chain builds an amplifier, which measures its trim into the cache.
class StringEngineAllocation : public CacheFolder {};
class StringEngineDeterminism : public CacheFolder {};

TEST_F(StringEngineAllocation, NothingAllocatedFreedOrLockedWhileRendering) {
    for (const bool pieces : {false, true}) {
        StringEngine e(full_chain(), kRate, 7);
        std::vector<float> left(BLOCK_FRAMES), right(BLOCK_FRAMES);
        korvane_test::Tally seen;
        std::size_t most_voices = 0;
        dense_passage(e, 160 / kScale, [&](StringEngine& en, int b) {
            korvane_test::CountAllocations count;
            if (pieces) {
                for (std::size_t done = 0, len = 128 + static_cast<std::size_t>(b % 5) * 61; done < BLOCK_FRAMES;) {
                    const std::size_t n = std::min(len, BLOCK_FRAMES - done);
                    en.process_piece(std::span(left).first(n), std::span(right).first(n));
                    done += n;
                }
            } else {
                en.process(left, right);
            }
            const auto t = count.tally();
            seen.allocations += t.allocations;
            seen.frees += t.frees;
            seen.locks += t.locks;
            most_voices = std::max(most_voices, en.voices().size());
        });
        EXPECT_EQ(seen, korvane_test::Tally{}) << (pieces ? "pieces" : "blocks");
        EXPECT_GT(most_voices, 20u) << "the passage is dense";
    }
}

// One local client sending thousands of notes for one key at once: the events past the queue's
// reserve are dropped, and each note past the voice reserve takes a released voice's place, so
// the audio thread still allocates nothing and the voices stay within the reserve.
TEST_F(StringEngineAllocation, AFloodOfNotesStaysInsideTheReserves) {
    params::Params p;
    p.values = korvane_test::default_sound();
    StringEngine e(p, kRate, 7);
    std::vector<float> left(BLOCK_FRAMES), right(BLOCK_FRAMES);
    korvane_test::CountAllocations count;
    std::size_t most = 0;
    bool finite = true;
    for (int b = 0; b < 4; ++b) {
        for (int i = 0; i < 5000; ++i) {
            e.event(0, EventKind::NoteOn(60, 100));
            e.event(0, EventKind::NoteOff(60));
        }
        e.event(0, EventKind::NoteOn(64, 100));  // past the queue's reserve: dropped
        e.process(left, right);
        most = std::max(most, e.voices().size());
        for (std::size_t k = 0; k < BLOCK_FRAMES; ++k) finite = finite && std::isfinite(left[k]) && std::isfinite(right[k]);
    }
    EXPECT_EQ(count.tally(), korvane_test::Tally{});
    EXPECT_EQ(most, StringEngine::kVoices);
    EXPECT_TRUE(finite);
    EXPECT_FALSE(std::ranges::any_of(e.voices(), [](const Voice& v) { return v.key == 64; }));

    // Within the reserve a note is kept as before.
    e.event(0, EventKind::NoteOn(64, 100));
    e.process(left, right);
    EXPECT_TRUE(std::ranges::any_of(e.voices(), [](const Voice& v) { return v.key == 64 && !v.released; }));
}

// Every key struck at once under the pedal in the first piece a new engine renders, at the piece
// sizes hosts ask for: a sound switched in takes over in the middle of the music, and every voice
// the chord takes found its room mapped where the engine was built, so the rendering thread meets
// no page for the first time. With sympathetic strings every strike sets the other open strings
// ringing too, and the chord takes every voice; without, the sound maps no more than the chord's.
TEST_F(StringEngineAllocation, EveryKeyAtOnceInTheFirstPieceFindsItsRoomsMapped) {
    if (!korvane_test::counts_locks()) GTEST_SKIP() << "a sanitizer's runtime faults in its own shadow pages";
    for (const double sympathy : {0.0, 0.8}) {
        params::Params p;
        p.values = korvane_test::default_sound();
        ASSERT_TRUE(p.set("string_sympathy", sympathy));
        // All built before any plays: a freed engine's heap, its pages met already, would serve the next.
        const std::size_t pieces[] = {64, 256, 1024};
        std::vector<std::unique_ptr<StringEngine>> engines;
        for (std::size_t i = 0; i < std::size(pieces); ++i) engines.push_back(std::make_unique<StringEngine>(p, kRate, 7));
        for (std::size_t i = 0; i < std::size(pieces); ++i) {
            const std::size_t piece = pieces[i];
            StringEngine& e = *engines[i];
            std::vector<float> left(piece), right(piece);
            e.event(0, EventKind::Sustain(127));
            for (std::uint8_t key = 21; key <= 108; ++key) e.event(0, EventKind::NoteOn(key, 110));
            const std::uint64_t before = korvane_test::thread_minor_faults();
            e.process_piece(left, right);
            EXPECT_LE(korvane_test::thread_minor_faults() - before, korvane_test::PAGES_THE_KERNEL_MOVES)
                << "sympathy " << sympathy << ", " << piece << " frames";
            EXPECT_LE(e.voices().size(), e.touched_voices()) << "sympathy " << sympathy << ", " << piece << " frames";
            EXPECT_GE(e.voices().size(), sympathy > 0 ? StringEngine::kVoices : 88u) << "sympathy " << sympathy;
            // Each pluck fitted the room sized for the sound: none grew its voice's.
            for (const Voice& v : e.voices()) EXPECT_EQ(v.oscs.capacity(), e.voice_oscillators()) << int{v.key};
        }
        EXPECT_EQ(engines[0]->touched_voices(), sympathy > 0 ? StringEngine::kVoices : 96u);
        // The default sound has no fast low share: a voice has room for two plucks of two
        // entries a partial number, not the three some sounds make.
        EXPECT_EQ(engines[0]->voice_oscillators(), 2u * 2u * 2u * korvane_core::pluck::Setup::kMaxPartialNumbers);
    }
}

// An engine that rings out is given releases and pedals, no new note: at ring_out the spare
// voices' room past the few a late strike would take goes to unneeded, without the rendering
// thread allocating or freeing, and is freed with it (the block of every voice whose room was
// mapped at construction among them). What still sounds keeps its bits against an engine that
// was not told.
TEST_F(StringEngineAllocation, RingingOutLetsTheSpareRoomsGoAndSoundsTheSame) {
    params::Params p;
    p.values = korvane_test::default_sound();
    StringEngine told(p, kRate, 7), untold(p, kRate, 7);
    Out a, b;
    const auto both = [&](std::size_t offset, EventKind kind) {
        told.event(offset, kind);
        untold.event(offset, kind);
    };
    both(0, EventKind::Sustain(127));
    for (const std::uint8_t key : {40, 47, 52, 56, 59, 64}) both(0, EventKind::NoteOn(key, 100));
    for (int i = 0; i < 4; ++i) a.block(told), b.block(untold);
    for (const std::uint8_t key : {40, 47, 52, 56, 59, 64}) both(0, EventKind::NoteOff(key));
    a.block(told), b.block(untold);

    const std::size_t sounding = told.voices().size();
    ASSERT_GT(sounding, 0u);
    const std::size_t mapped = korvane_base::mapped_bytes();
    std::unique_ptr<stream::Unneeded> unneeded;
    {
        korvane_test::CountAllocations count;
        told.ring_out();
        unneeded = told.unneeded();
        EXPECT_EQ(count.tally(), korvane_test::Tally{});
    }
    ASSERT_NE(unneeded, nullptr);
    EXPECT_EQ(told.unneeded(), nullptr) << "handed over once";
    unneeded.reset();
    if (korvane_base::MAPS_BLOCKS) {
        const std::size_t room = 11 * told.voice_oscillators() * sizeof(double);
        EXPECT_GE(mapped - korvane_base::mapped_bytes(), (StringEngine::kVoices - sounding - StringEngine::kRingingVoices) * room);
    }

    // The pedal lifted half a second on: the voices it held end as they would have.
    for (int i = 0; i < 24; ++i) a.block(told), b.block(untold);
    both(0, EventKind::Sustain(0));
    for (int i = 0; i < 200 && !(told.idle() && untold.idle()); ++i) a.block(told), b.block(untold);
    EXPECT_TRUE(told.idle());
    EXPECT_EQ(a.all_left, b.all_left);
    EXPECT_EQ(a.all_right, b.all_right);
}

// With no note start queued, ring_out gives up what only a note start's long squeaks use: the
// pickup shaper's longer transforms, and the pages of its work room past what the squeak of a
// slide-out (0.28 s, 13440 samples at 48 kHz: a 32768-point transform) writes; all of them when
// no note is set to slide out. With a slow slide queued, whose squeak needs the longer
// transforms, it keeps them. The noise rings give back every page but those of the noises still
// playing once nothing can be added to them: the body's with no note start queued, the strings'
// when no slide-out can come either. The slide-outs released afterwards are shaped in the room
// kept and never touch the rest again, and everything sounds as from an engine that was not told.
TEST_F(StringEngineAllocation, RingingOutGivesBackTheNoisesRoomNoNoteToComeNeeds) {
    params::Params p;
    p.values = korvane_test::default_sound();
    p.values[*params::Params::index("finger_noise")] = 1.0;
    p.values[*params::Params::index("pickup_mix")] = 1.0;  // the pickup colours the squeaks
    p.values[*params::Params::index("body_step")] = 1.0;
    constexpr std::size_t kAll = ~std::size_t{0};
    struct Case {
        const char* name;
        bool slide_out, queued;
        std::size_t run, frame;  // places of the shaper's work room kept
    };
    for (const Case c : {Case{"slide-outs to come", true, false, 13440, 32768},
                         Case{"a slow slide queued", true, true, kAll, kAll},
                         Case{"no slide-out", false, false, 0, 0}}) {
        SCOPED_TRACE(c.name);
        StringEngine told(p, kRate, 7), untold(p, kRate, 7);
        Out a, b;
        const auto both = [&](std::size_t offset, EventKind kind) {
            told.event(offset, kind);
            untold.event(offset, kind);
        };
        // Fretted on the two lowest (wound) strings, each to slide two frets down when released.
        for (const std::uint8_t key : {43, 48}) {
            if (c.slide_out) both(0, EventKind::Articulation(key, 2, Art::slide_out, 0));
            both(0, EventKind::NoteOn(key, 90));
        }
        for (int i = 0; i < 4; ++i) a.block(told), b.block(untold);
        // A palm-muted note's thud and its step on the body still play as the engine rings out.
        both(0, EventKind::Articulation(57, 100, Art::palm_mute, 0));
        both(0, EventKind::NoteOn(57, 90));
        a.block(told), b.block(untold);
        ASSERT_TRUE(told.string_bursts().pending() && told.body_bursts().pending());
        if (c.queued) {  // the lowest string's note slides up three frets over a second
            both(100, EventKind::Articulation(46, 127, Art::slide, 0));
            both(100, EventKind::NoteOn(46, 100));
        }

        const auto tail = [](std::span<const std::byte> bytes, std::size_t kept) {
            return kept == kAll ? bytes.last(0) : bytes.subspan(kept * sizeof(double));
        };
        const std::span<const std::byte> tails[] = {
            tail(told.shaper().run_bytes(), c.run),
            tail(told.shaper().frame_bytes(), c.frame),
            tail(told.shaper().spectrum_bytes(), c.frame == kAll ? kAll : c.frame == 0 ? 0 : c.frame + 2),
        };
        const std::span<const std::byte> whole[] = {told.shaper().run_bytes(), told.shaper().frame_bytes(),
                                                   told.shaper().spectrum_bytes()};
        long pages = 0;
        for (const auto w : whole) pages += korvane_test::whole_pages(w.data(), w.size());
        long dropped = 0;
        for (const auto t : tails) dropped += korvane_test::whole_pages(t.data(), t.size());
        const auto resident = [&] {
            long n = 0;
            for (const auto w : whole) n += korvane_test::resident_pages(w.data(), w.size());
            return n;
        };
        ASSERT_EQ(resident(), pages) << "mapped with the engine";
        ASSERT_EQ(dropped > 0, !c.queued);
        // The ring's pages, and those of the places still to be played (a page more for each
        // end of them, and one for the ring's own end, which a page may share with the next).
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const auto ring_pages = [&](const stream::strings::BurstRing& ring) {
            const auto bytes = ring.bytes();
            const auto playing = static_cast<std::size_t>(ring.end() - told.block_start()) * sizeof(double);
            return std::pair{korvane_test::resident_pages(bytes.data(), bytes.size()),
                             static_cast<long>(playing / page) + 3};
        };
        const auto [string_ring, string_playing] = ring_pages(told.string_bursts());
        const auto [body_ring, body_playing] = ring_pages(told.body_bursts());
        ASSERT_GT(string_ring, string_playing);
        ASSERT_GT(body_ring, body_playing);
        std::unique_ptr<stream::Unneeded> unneeded;
        {
            korvane_test::CountAllocations count;
            told.ring_out();
            unneeded = told.unneeded();
            EXPECT_EQ(count.tally(), korvane_test::Tally{});
        }
        ASSERT_NE(unneeded, nullptr);
        std::thread([&] { unneeded.reset(); }).join();
        EXPECT_EQ(resident(), pages - dropped);
        const auto ring_resident = [](const stream::strings::BurstRing& ring) {
            return korvane_test::resident_pages(ring.bytes().data(), ring.bytes().size());
        };
        if (c.queued)
            EXPECT_EQ(ring_resident(told.body_bursts()), body_ring);
        else
            EXPECT_LE(ring_resident(told.body_bursts()), body_playing);
        if (c.slide_out)
            EXPECT_EQ(ring_resident(told.string_bursts()), string_ring);
        else
            EXPECT_LE(ring_resident(told.string_bursts()), string_playing);

        for (int i = 0; i < 4; ++i) a.block(told), b.block(untold);
        for (const std::uint8_t key : {43, 46, 48, 57}) both(0, EventKind::NoteOff(key));
        a.block(told), b.block(untold);
        bool squeaked = false;
        for (std::uint64_t t = told.block_start(); t < told.string_bursts().end(); ++t)
            squeaked = squeaked || told.string_bursts().peek(t) != 0.0;
        EXPECT_EQ(squeaked, c.slide_out) << "the slide-outs squeak after ring_out";
        for (int i = 0; i < 200 && !(told.idle() && untold.idle()); ++i) a.block(told), b.block(untold);
        EXPECT_TRUE(told.idle());
        EXPECT_EQ(resident(), pages - dropped) << "the room given back is not written again";
        EXPECT_EQ(a.all_left, b.all_left);
        EXPECT_EQ(a.all_right, b.all_right);
    }
}

// With no note start queued, a ringing engine takes a new voice only for the tick of a finger
// lifted off a fret at a note-off: ring_out keeps the spare rooms of the fretted notes still
// down and lets every other spare room go, all of them when the pedal holds what sounds. The
// ticks find their rooms and everything sounds as from an engine that was not told.
TEST_F(StringEngineAllocation, RingingOutKeepsASpareRoomForEachFingerStillOnAFret) {
    params::Params p;
    p.values = korvane_test::default_sound();
    p.values[*params::Params::index("finger_noise")] = 1.0;
    for (const bool pedal : {false, true}) {
        SCOPED_TRACE(pedal ? "held by the pedal" : "fingers on the frets");
        StringEngine told(p, kRate, 7), untold(p, kRate, 7);
        Out a, b;
        const auto both = [&](std::size_t offset, EventKind kind) {
            told.event(offset, kind);
            untold.event(offset, kind);
        };
        const std::uint8_t keys[] = {43, 48, 53};  // the third fret of the three lowest strings
        if (pedal) both(0, EventKind::Sustain(127));
        for (const std::uint8_t key : keys) both(0, EventKind::NoteOn(key, 90));
        for (int i = 0; i < 4; ++i) a.block(told), b.block(untold);
        if (pedal)
            for (const std::uint8_t key : keys) both(0, EventKind::NoteOff(key));
        a.block(told), b.block(untold);
        ASSERT_EQ(told.voices().size(), std::size(keys));
        ASSERT_TRUE(std::ranges::all_of(told.voices(), [](const Voice& v) { return v.fretted; }));

        const std::size_t kept = pedal ? 0 : std::size(keys);
        const std::size_t mapped = korvane_base::mapped_bytes();
        std::unique_ptr<stream::Unneeded> unneeded;
        {
            korvane_test::CountAllocations count;
            told.ring_out();
            unneeded = told.unneeded();
            EXPECT_EQ(count.tally(), korvane_test::Tally{});
        }
        ASSERT_NE(unneeded, nullptr);
        std::thread([&] { unneeded.reset(); }).join();
        if (korvane_base::MAPS_BLOCKS) {
            const std::size_t room = 11 * told.voice_oscillators() * sizeof(double);
            const std::size_t gone = StringEngine::kVoices - std::size(keys) - kept;
            EXPECT_GE(mapped - korvane_base::mapped_bytes(), gone * room);
            EXPECT_LT(mapped - korvane_base::mapped_bytes(), (gone + 1) * room);
        }

        for (int i = 0; i < 2; ++i) a.block(told), b.block(untold);
        for (const std::uint8_t key : keys) both(0, EventKind::NoteOff(key));
        a.block(told), b.block(untold);
        const auto ticks = std::ranges::count_if(told.voices(), [](const Voice& v) { return v.incidental; });
        EXPECT_EQ(static_cast<std::size_t>(ticks), kept) << "a finger lifted ticks";
        if (pedal) both(0, EventKind::Sustain(0));
        for (int i = 0; i < 300 && !(told.idle() && untold.idle()); ++i) a.block(told), b.block(untold);
        EXPECT_TRUE(told.idle());
        EXPECT_EQ(a.all_left, b.all_left);
        EXPECT_EQ(a.all_right, b.all_right);
    }
}

TEST_F(StringEngineDeterminism, SameKnobsRateAndSeedSameSound) {
    const auto knobs = full_chain();
    const auto a = render_dense(knobs, 7, false);
    EXPECT_EQ(a, render_dense(knobs, 7, false));
    EXPECT_EQ(a, render_dense(knobs, 7, true)) << "the portable kernels give the same bits";
    // Another seed strays from the first notes on: an opening unlike the first render's says all
    // that two whole renders unlike would.
    const auto other = render_dense(knobs, 8, false, 4);
    ASSERT_LT(other.size(), a.size());
    EXPECT_NE(std::vector<float>(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(other.size())), other);
    EXPECT_TRUE(std::ranges::all_of(a, [](float x) { return std::isfinite(x); }));
}

// --------------------------------------------------------------------------------- demonstration

TEST(StringEngineDemonstration, ATwoBarPhraseRendersAtAReasonableLoudness) {
    korvane_test::MidiTrack track;
    // 120 bpm, 480 ticks a quarter: E minor arpeggio and a closing chord, two bars of 4/4.
    const std::uint8_t notes[] = {40, 47, 52, 55, 59, 64, 59, 55};
    for (std::uint8_t n : notes) track.note_on(0, 0, n, 96).note_off(240, 0, n);
    for (std::uint8_t n : {40, 47, 52, 55, 59, 64}) track.note_on(0, 0, n, 80);
    for (std::uint8_t n : {40, 47, 52, 55, 59, 64}) track.note_off(n == 40 ? 1920 : 0, 0, n);
    track.end();
    const auto file = korvane_test::midi_file(0, 480, {track});
    const auto parsed = midi::parse(file);
    ASSERT_TRUE(parsed) << parsed.error();

    params::Params knobs;
    knobs.values = korvane_test::default_sound();
    StringEngine engine(knobs, kRate, 1);
    auto [left, right] =
        stream::render_offline_watched(engine, parsed->events, kRate, 1.0, [](double) { return true; });
    const auto rendered = stream::package(std::move(left), std::move(right), 1.0, 14, 48000);
    EXPECT_GT(rendered.seconds, 4.0);
    const double lufs = loudness::integrated(rendered.left, rendered.right, kRate);
    EXPECT_GT(lufs, -40.0);
    EXPECT_LT(lufs, -6.0);
}

