/*
 * Tests the translation of raw MIDI bytes into event kinds, and a recorder that collects timed
 * events. `decode` copies what `parse_midi` returns into a vector, so a table row or a long
 * release sequence can be compared by value. The recorder test depends on call order: events count
 * only between `start` and `finish`.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/keytake/key_take.hpp"
#include "korvane/player/parse_midi.hpp"

namespace {

using korvane::player::parse_midi;
using korvane_core::midi::EventKind;

std::vector<EventKind> decode(std::vector<std::uint8_t> bytes) {
    // The named result keeps the storage alive while both iterators are in use.
    const auto kinds = parse_midi(bytes);
    return {kinds.begin(), kinds.end()};
}

TEST(ParseMidi, DecodingTable) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::vector<EventKind> expected;
    };
    // The low four bits of the status byte, the channel, do not affect the result. Missing data
    // bytes count as 0: {0x90, 60} has velocity 0 and becomes a note off, while {0x90} means key
    // 0, below the accepted range of 21 to 108, and gives nothing.
    const Case cases[] = {
        {"empty", {}, {}},
        {"note on", {0x93, 60, 100}, {EventKind::NoteOn(60, 100)}},
        {"note on, velocity 0", {0x92, 60, 0}, {EventKind::NoteOff(60)}},
        {"two-byte note on", {0x90, 60}, {EventKind::NoteOff(60)}},
        {"one-byte note on: key 0", {0x90}, {}},
        {"note off ignores its velocity", {0x8F, 72, 99}, {EventKind::NoteOff(72)}},
        {"lowest key", {0x90, 21, 1}, {EventKind::NoteOn(21, 1)}},
        {"highest key", {0x90, 108, 127}, {EventKind::NoteOn(108, 127)}},
        {"below the keyboard", {0x90, 20, 64}, {}},
        {"above the keyboard", {0x90, 109, 64}, {}},
        {"off below the keyboard", {0x80, 20, 0}, {}},
        {"sustain", {0xB5, 64, 127}, {EventKind::Sustain(127)}},
        {"sostenuto", {0xB0, 66, 3}, {EventKind::Sostenuto(3)}},
        {"soft", {0xB0, 67, 0}, {EventKind::Soft(0)}},
        {"a pedal without value", {0xB0, 64}, {EventKind::Sustain(0)}},
        {"other controller", {0xB0, 7, 100}, {}},
        {"only three bytes read", {0x90, 60, 100, 0x80}, {EventKind::NoteOn(60, 100)}},
        {"running status", {60, 100}, {}},
        {"pitch bend", {0xE0, 0, 64}, {}},
        {"program change", {0xC0, 5}, {}},
        {"poly pressure", {0xA0, 60, 5}, {}},
        {"system", {0xF8}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.expected) << c.what;
}

TEST(ParseMidi, AllNotesAndAllSoundOffReleaseEverything) {
    for (const std::uint8_t controller : {std::uint8_t{120}, std::uint8_t{123}}) {
        const auto kinds = decode({0xB4, controller, 0});
        // 88 keys and 3 pedals make 91 events. ASSERT stops here on a wrong count, because the
        // checks below index up to 90.
        ASSERT_EQ(kinds.size(), 91u);
        // Keys rise from 21 at index 0 to 108 at index 87, ahead of the pedals.
        for (std::size_t i = 0; i < 88; ++i) EXPECT_EQ(kinds[i], EventKind::NoteOff(static_cast<std::uint8_t>(21 + i)));
        EXPECT_EQ(kinds[88], EventKind::Sustain(0));
        EXPECT_EQ(kinds[89], EventKind::Sostenuto(0));
        EXPECT_EQ(kinds[90], EventKind::Soft(0));
    }
}

TEST(KeyTake, RecordsWhileRecordingAndNeverAChannelLevel) {
    korvane::keytake::KeyTake take;
    take.played(1, EventKind::NoteOn(60, 90));
    EXPECT_FALSE(take.recording());
    take.start();
    EXPECT_TRUE(take.recording());
    take.played(5, EventKind::NoteOn(62, 80));
    // The level is dropped without ending the take, as the sustain after it is still recorded.
    take.played(6, EventKind::Level(-6.0f));
    take.played(7, EventKind::Sustain(127));
    // Hands over the list and ends the recording, so the note off below is ignored and a second
    // `finish` gives nothing.
    const auto list = take.finish();
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, (std::vector<korvane::keytake::Played>{{5, EventKind::NoteOn(62, 80)}, {7, EventKind::Sustain(127)}}));
    take.played(8, EventKind::NoteOff(62));
    EXPECT_FALSE(take.recording());
    EXPECT_FALSE(take.finish());
}

}  // namespace
