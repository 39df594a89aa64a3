/*
 * Drives a StringEngine with note, strum and articulation events and checks the voices, waiting
 * strikes, trills and noise bursts that result. A test queues events at sample offsets, renders a
 * piece, then reads the engine's state; the rendered audio itself is not looked at. Strum and
 * Articulation events go in ahead of the NoteOn events they shape. Knobs such as finger_noise and
 * pluck_vary are often set to 0 so that the expected numbers come out exact.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "korvane_core/midi/art.hpp"
#include "korvane_core/stream/strings/engine.hpp"
#include "korvane_core/stream/strings/release.hpp"
#include "support/knobs.hpp"

using namespace korvane_core;
using korvane_core::midi::Art;
using korvane_core::midi::EventKind;
using korvane_core::stream::BLOCK_FRAMES;
using korvane_core::stream::strings::StringEngine;
using korvane_core::stream::strings::Voice;
using korvane_test::knob_set;

namespace {

// Sample counts below follow from this rate: 288 samples are 6 ms, 5760 are 0.12 s and 13440 are
// 0.28 s.
constexpr double kRate = 48000.0;

// Moves the engine on by `frames` samples and throws the audio away. An event queued at 0 after
// one piece acts at the start of the next.
void piece(StringEngine& e, std::size_t frames = 128) {
    std::vector<float> left(frames), right(frames);
    e.process_piece(left, right);
}

// Collects the voices not marked incidental. The pointers lead into the engine's own voices, so
// fetch them again after rendering instead of keeping them.
std::vector<const Voice*> played(const StringEngine& e) {
    std::vector<const Voice*> out;
    for (const auto& v : e.voices())
        if (!v.incidental) out.push_back(&v);
    return out;
}

// Announces the chord with its key count, then sends the notes at the same offset so that the
// engine can gather them into one strum. Equal or unplayable keys still count towards the
// announced number.
void strum(StringEngine& e, std::initializer_list<std::uint8_t> keys, std::uint8_t velocity = 64,
           std::uint8_t direction = 0, std::size_t at = 0) {
    e.event(at, EventKind::Strum(0, static_cast<std::uint8_t>(keys.size()), direction));
    for (auto k : keys) e.event(at, EventKind::NoteOn(k, velocity));
}

}  // namespace

// ------------------------------------------------------------------------------ chord performance

TEST(StringStrum, TimingAndLevelsAcrossTheStrings) {
    // Spread and fall are totals over the chord: 30 ms is 1440 samples, or 288 for each of the
    // five gaps between six strings, and 3 dB gives 0.6 dB a gap.
    const auto knobs = knob_set({{"strum_spread", 30}, {"strum_fall", 3}, {"finger_noise", 0}});
    for (std::uint8_t direction : {0, 1}) {
        StringEngine e(knobs, kRate, 7);
        strum(e, {40, 47, 52, 56, 59, 64}, 64, direction);
        piece(e);
        // The first string sounds at once; the other five wait 288 samples apart, 0.6 dB softer
        // each.
        ASSERT_EQ(played(e).size(), 1u);
        EXPECT_TRUE(played(e)[0]->strummed);
        EXPECT_EQ(played(e)[0]->string, direction ? 5u : 0u);
        ASSERT_EQ(e.strikes().size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) {
            const auto& s = e.strikes()[i];
            EXPECT_EQ(s.time, 288u * (i + 1)) << i;
            EXPECT_NEAR(s.level_db, -0.6 * static_cast<double>(i + 1), 1e-12) << i;
            // Direction 0 starts at string 0 and leaves strings 1 to 5 waiting; direction 1 starts
            // at string 5 and leaves 4 down to 0.
            EXPECT_EQ(s.string, direction ? 4 - i : i + 1) << i;
        }
        // Twelve more pieces bring the total to 13 × 128 = 1664 samples, past the last strike at
        // 1440.
        for (int i = 0; i < 12; ++i) piece(e);
        EXPECT_TRUE(e.strikes().empty());
        EXPECT_EQ(played(e).size(), 6u);
    }
}

TEST(StringStrum, ChordCases) {
    const auto knobs = knob_set({{"finger_noise", 0}});
    {  // an empty collection changes nothing
        StringEngine e(knobs, kRate, 7);
        e.event(0, EventKind::NoteOn(57, 100));
        // Three notes are announced and none arrives; the held note 57 must ring on.
        e.event(10, EventKind::Strum(0, 3, 0));
        piece(e);
        ASSERT_EQ(e.voices().size(), 1u);
        EXPECT_FALSE(e.voices()[0].released);
        EXPECT_TRUE(e.strikes().empty());
    }
    {  // equal keys once; a key below the lowest string dropped; a single note at once, full level
        StringEngine e(knobs, kRate, 7);
        // Three notes are announced and one is left: the second 52 is a duplicate, and 30 lies
        // below key 40, the lowest open string. A single note has nothing to be spread against, so
        // no strike waits.
        strum(e, {52, 30, 52});
        piece(e, BLOCK_FRAMES);
        ASSERT_EQ(played(e).size(), 1u);
        EXPECT_TRUE(e.strikes().empty());
        EXPECT_EQ(played(e)[0]->key, 52);
    }
    {  // without keys mode a held single note keeps its string; with it, the strum takes it
        // Key 45 is string 1 open, or fret 5 on string 0 (40 + 5). The strummed note moves to
        // string 0 while the held one keeps string 1; in keyboard mode it lands on string 1.
        for (double keys : {0.0, 1.0}) {
            StringEngine e(knob_set({{"finger_noise", 0}, {"keyboard_mode", keys}}), kRate, 7);
            e.event(0, EventKind::NoteOn(45, 100));
            piece(e);
            strum(e, {45});
            piece(e);
            ASSERT_EQ(played(e).size(), 2u);
            EXPECT_EQ(played(e)[1]->string, keys > 0 ? 1u : 0u) << keys;
        }
    }
    {  // open strings leave the hand; a fretted chord moves it
        StringEngine e(knob_set({{"finger_noise", 0}, {"hand_position", 5}}), kRate, 7);
        // Keys 40, 45 and 50 are strings 0 to 2 open, so no finger is needed and the hand stays at
        // fret 5.
        strum(e, {40, 45, 50});
        piece(e, BLOCK_FRAMES);
        EXPECT_EQ(e.hand(), 5.0);
        strum(e, {71, 76});  // frets 12 and 12 on the two highest strings, or 7 and 12 on the top one
        piece(e, BLOCK_FRAMES);
        // Fret 12 is reached from three frets below, 12 − 3 = 9.
        EXPECT_EQ(e.hand(), 9.0);
    }
    {  // fewer notes than announced: played at the next boundary, later notes single
        StringEngine e(knobs, kRate, 7);
        // Two of the four announced notes arrive in time. The note at 500 does not fill one of the
        // empty places, so it is not marked as strummed.
        e.event(0, EventKind::Strum(0, 4, 0));
        e.event(0, EventKind::NoteOn(40, 100));
        e.event(0, EventKind::NoteOn(52, 100));
        e.event(500, EventKind::NoteOn(57, 100));
        piece(e, BLOCK_FRAMES);
        piece(e, BLOCK_FRAMES);
        const auto v = played(e);
        ASSERT_EQ(v.size(), 3u);
        EXPECT_TRUE(v[0]->strummed);
        EXPECT_TRUE(v[1]->strummed);
        EXPECT_FALSE(v[2]->strummed);
        EXPECT_EQ(v[2]->key, 57);
    }
    {  // strum off: pending strikes dropped, strummed strings damped within 50 ms
        // A spread of 100 ms puts 960 samples between strikes, so after 128 samples one string
        // sounds and five still wait for StrumOff to cancel them.
        StringEngine e(knob_set({{"finger_noise", 0}, {"strum_spread", 100}}), kRate, 7);
        strum(e, {40, 47, 52, 56, 59, 64});
        piece(e);
        ASSERT_FALSE(e.strikes().empty());
        e.event(0, EventKind::StrumOff());
        piece(e);
        EXPECT_TRUE(e.strikes().empty());
        for (const auto* v : played(e)) {
            EXPECT_TRUE(v->released);
            EXPECT_GE(v->damping, stream::strings::kStrumStopRate);
        }
    }
}

// ----------------------------------------------------------------------------------------- legato

TEST(StringLegato, HammerOnsContinueTheStringSlidesFarAwayDoNot) {
    const auto knobs = knob_set({{"finger_noise", 0}, {"pluck_vary", 0}});
    {
        StringEngine e(knobs, kRate, 7);
        e.event(0, EventKind::NoteOn(45, 100));
        // The old note is let go 100 samples before the hammer-on, yet its voice is taken over:
        // still one voice, now with key 52 and no longer released.
        e.event(500, EventKind::NoteOff(45));
        e.event(600, EventKind::Articulation(52, 0, Art::hammer_on, 0));
        e.event(600, EventKind::NoteOn(52, 100));
        // A second engine with the same settings plays the first 600 samples alone, to count the
        // oscillators the string has just before the hammer-on.
        const std::size_t before = [&] {
            StringEngine probe(knobs, kRate, 7);
            probe.event(0, EventKind::NoteOn(45, 100));
            piece(probe, 600);
            return probe.voices()[0].oscs.size();
        }();
        piece(e, BLOCK_FRAMES);
        ASSERT_EQ(played(e).size(), 1u);
        const Voice& v = *played(e)[0];
        EXPECT_EQ(v.key, 52);
        EXPECT_FALSE(v.released);
        EXPECT_TRUE(v.fretted);
        EXPECT_GT(v.oscs.size(), before) << "a second excitation joins the ringing string";
        EXPECT_EQ(e.hand(), 4.0) << "fret 7: the hand reaches it from fret 4";
    }
    for (std::uint8_t to : {std::uint8_t{58}, std::uint8_t{45}}) {  // 13 semitones away, or the same key
        StringEngine e(knobs, kRate, 7);
        e.event(0, EventKind::NoteOn(45, 100));
        e.event(600, EventKind::Articulation(to, 0, Art::slide, 0));
        e.event(600, EventKind::NoteOn(to, 100));
        piece(e, BLOCK_FRAMES);
        // Two voices mean that the note was plucked anew instead of moving the one already
        // ringing.
        EXPECT_EQ(played(e).size(), 2u) << int(to);
    }
    {  // a slide on a wound string squeaks over its own length
        // finger_noise is not set to 0 here, since the squeak is what gets measured.
        StringEngine e(knob_set({{"pluck_vary", 0}}), kRate, 7);
        e.event(0, EventKind::NoteOn(41, 100));
        e.event(100, EventKind::Articulation(44, 64, Art::slide, 0));
        e.event(100, EventKind::NoteOn(44, 100));
        piece(e, 128);
        ASSERT_EQ(played(e).size(), 1u);
        const Voice& v = *played(e)[0];
        // The slide is measured from the new key: 41 − 44 = −3 semitones.
        EXPECT_EQ(v.slide_from, -3.0);
        // The extra byte is a share of one second: 64 / 127 × 48000 = 24188.98, cut to 24188, so
        // the squeak ends at sample 24288.
        const auto length = static_cast<std::uint64_t>(64.0 / 127.0 * kRate);
        EXPECT_EQ(v.slide_length, length);
        EXPECT_EQ(e.string_bursts().end(), 100u + length);
    }
}

// --------------------------------------------------------------------------------------- gestures

TEST(StringGestures, ArticulationsShapeTheNewVoice) {
    const auto knobs = knob_set({{"finger_noise", 0}, {"pluck_vary", 0}});
    // Builds a fresh engine, sends the articulation just ahead of its note and renders one sample,
    // enough to create the voice. The caller must keep the returned engine alive while it reads
    // the voice.
    const auto start = [&](Art::Code art, std::uint8_t extra, std::uint16_t amount = 0) {
        auto e = std::make_unique<StringEngine>(knobs, kRate, 7);
        e->event(0, EventKind::Articulation(52, extra, art, amount));
        e->event(0, EventKind::NoteOn(52, 100));
        piece(*e, 1);
        return e;
    };
    // The extra byte scales the gesture, and 127 out of 127 gives the full bend of 200.
    const double m = 127.0 / 127.0;
    {
        auto e = start(Art::bend, 127);
        EXPECT_EQ(e->voices()[0].bend_target, 200.0 * m);
    }
    {
        auto e = start(Art::vibrato, 127);
        EXPECT_EQ(e->voices()[0].vibrato_depth, 52.0);
    }
    {
        auto e = start(Art::vibrato_wide, 127);
        EXPECT_EQ(e->voices()[0].vibrato_depth, 100.0);
        EXPECT_EQ(e->voices()[0].vibrato_rate, 3.0);
    }
    {
        auto e = start(Art::slide_out, 0);
        // An extra byte of 0 gives a default distance: 5 here, and 2 for the slide in below.
        EXPECT_EQ(e->voices()[0].slide_out, 5);
    }
    {
        auto e = start(Art::slide_in, 0);
        EXPECT_EQ(e->voices()[0].slide_from, -2.0);
        EXPECT_EQ(e->voices()[0].slide_length, 5760u);
    }
    {  // the bend-and-release shrinks to fit a short note, but never below a tenth
        auto e = start(Art::bend_release, 127, 1);
        const Voice& v = e->voices()[0];
        // The amount of 1 stands for a very short note. The time factor stops at 0.1, which makes
        // the bend ten times as fast: 67.2 instead of 6.72.
        EXPECT_NEAR(v.bend_omega, 6.72 / 0.1, 1e-9);
        // The way back is scheduled: at age bend_at the target becomes bend_then, here 0.
        EXPECT_EQ(v.bend_then, 0.0);
        EXPECT_GT(v.bend_at, 0u);
    }
}

// A trill keeps a single voice and switches its key between the owner's and note B, two semitones
// higher when the extra byte is 0.
TEST(StringGestures, TrillsAlternateAndEndWithTheirOwner) {
    StringEngine e(knob_set({{"finger_noise", 0}, {"pluck_vary", 0}}), kRate, 7);
    e.event(0, EventKind::Articulation(52, 0, Art::trill, 0));
    e.event(0, EventKind::NoteOn(52, 100));
    piece(e, BLOCK_FRAMES);
    ASSERT_EQ(e.trills().size(), 1u);
    EXPECT_EQ(e.trills()[0].next_change, 4364u);
    EXPECT_EQ(e.trills()[0].note_b, 54);
    for (int i = 0; i < 5; ++i) piece(e, BLOCK_FRAMES);  // past 4364
    // The change gives the ringing voice a new key rather than starting another, so the count
    // stays at 1.
    ASSERT_EQ(played(e).size(), 1u);
    EXPECT_EQ(played(e)[0]->key, 54);
    EXPECT_GT(e.string_bursts().end(), 4364u) << "each change clicks";
    // Releasing the owner while note B sounds ends the trill and releases the voice.
    e.event(0, EventKind::NoteOff(52));
    piece(e, BLOCK_FRAMES);
    EXPECT_TRUE(e.trills().empty());
    EXPECT_TRUE(played(e)[0]->released);
    // The voice is back on the owner's key, although 54 was sounding when the NoteOff came.
    EXPECT_EQ(played(e)[0]->key, 52);
}

TEST(StringGestures, AReleasedSlideOutGlidesThenLetsGo) {
    StringEngine e(knob_set({{"pluck_vary", 0}}), kRate, 7);
    e.event(0, EventKind::Articulation(45, 0, Art::slide_out, 0));
    e.event(0, EventKind::NoteOn(45, 100));  // string 1 open: wound
    // The NoteOff starts the slide instead of the damping: the key drops by the default 5 to 40,
    // and the pitch sets out from 5 above it, where it was.
    e.event(200, EventKind::NoteOff(45));
    piece(e, BLOCK_FRAMES);
    ASSERT_EQ(played(e).size(), 1u);
    const Voice& v = *played(e)[0];
    EXPECT_EQ(v.key, 40);
    EXPECT_FALSE(v.released);
    EXPECT_EQ(v.slide_from, 5.0);
    EXPECT_EQ(v.slide_length, 13440u);
    // The voice starts at sample 0, so its age equals the time: the release waits until 13640,
    // while released_at keeps the moment of the NoteOff.
    EXPECT_EQ(v.release_at, 200u + 13440u);
    EXPECT_EQ(v.released_at, 200u);
    // An open string has nowhere lower to slide: the squeak goes from the nut to the nut.
    while (played(e)[0]->age < 14000) piece(e, BLOCK_FRAMES);
    EXPECT_TRUE(played(e)[0]->released);
}

// ---------------------------------------------------------------------- automatic articulations

TEST(StringAutomatic, CharacterAndTheAutomaticSlide) {
    StringEngine e(knob_set({{"finger_noise", 0}, {"pluck_vary", 0}}), kRate, 7);
    e.event(0, EventKind::Articulation(45, 0, Art::slide_in_auto, 0));
    e.event(0, EventKind::NoteOn(45, 110));  // string 1 open
    piece(e, 1);
    EXPECT_EQ(played(e)[0]->slide_from, 0.0) << "an open string does not slide";
    // One recent note (density 0.5) at velocity 110 (loudness 1), no duration known (0.5).
    EXPECT_NEAR(e.character(), 2.0 / 3.0, 1e-12);
    e.event(0, EventKind::Articulation(47, 0, Art::slide_in_auto, 0));
    e.event(0, EventKind::NoteOn(47, 110));
    piece(e, 1);
    // No string has 47 as its open key, so this note is fretted and slides in from below; back()
    // is the newest voice.
    EXPECT_LT(played(e).back()->slide_from, 0.0);
}
