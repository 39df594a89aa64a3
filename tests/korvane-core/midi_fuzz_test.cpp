/*
 * Damages small valid MIDI files at random and checks that the parser copes with whatever comes
 * out. seeds() builds four readable files, mutate() makes one to three byte edits on its own copy
 * of one of them, and the test parses the result and sorts it into readable or refused. All draws
 * come from one generator with a constant seed, so a failing round comes back when the same build
 * runs again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "korvane_core/midi/parse.hpp"
#include "korvane_base/splitmix.hpp"
#include "support/midi_writer.hpp"

namespace {

using korvane_base::SplitMix64;
using korvane_core::midi::parse;
using korvane_test::midi_file;
using korvane_test::MidiTrack;

// The first number in a call is the delta in ticks from the track's previous event. Together the
// files cover formats 0, 1 and 2 and both time bases.
std::vector<std::vector<std::uint8_t>> seeds() {
    MidiTrack tempo;
    tempo.tempo(0, 500000).meta(0, 0x58, {4, 2, 24, 8}).tempo(960, 300000).end();
    MidiTrack notes;
    notes.running_status = true;
    notes.program(0, 0, 25).controller(0, 0, 64, 127);
    // Velocities run from 60 to 89, within the 7 bits of a data byte. The second call releases the
    // key by velocity 0, which keeps the note-on status, so running status can go on through the
    // whole loop.
    for (std::uint8_t k = 40; k < 70; ++k) notes.note_on(60, 0, k, static_cast<std::uint8_t>(k + 20)).note_on(30, 0, k, 0);
    notes.sysex(5, {0x41, 0x10, 0xF7}).escape(0, {0xF8}).pitch_bend(7, 0, 100).controller(0, 0, 64, 0).end();
    MidiTrack drums;
    drums.note_on(0, 9, 36, 100).note_off(120, 9, 36).key_pressure(3, 9, 38, 4).channel_pressure(1, 9, 5).end();
    MidiTrack smpte;
    smpte.note_on(25, 1, 60, 90).tempo(5, 120000).note_off(40, 1, 60).end();
    return {
        midi_file(1, 480, {tempo, notes, drums}),
        midi_file(0, 96, {notes}),
        midi_file(2, 120, {drums, notes}),
        midi_file(0, korvane_test::smpte_division(29, 80), {smpte}),
    };
}

std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> bytes, SplitMix64& rng) {
    // Gives an index below n. For n = 0 it divides by 1 and gives 0, which is no valid index into
    // an empty vector, so cases that touch an existing byte check for that first: an earlier edit
    // may have emptied it.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng.next() % (n == 0 ? 1 : n)); };
    const int edits = 1 + static_cast<int>(rng.next() % 3);
    for (int i = 0; i < edits; ++i) {
        switch (rng.next() % 6) {
            case 0:  // flip bits
                if (!bytes.empty()) bytes[pick(bytes.size())] ^= static_cast<std::uint8_t>(1u << (rng.next() % 8));
                break;
            case 1:  // replace with a byte the reader treats specially
                if (!bytes.empty()) {
                    static const std::uint8_t special[] = {0x00, 0x7F, 0x80, 0xF0, 0xF7, 0xFF, 0x2F, 0x51, 0x90};
                    bytes[pick(bytes.size())] = special[rng.next() % std::size(special)];
                }
                break;
            case 2:  // truncate
                // The new length lies between 0 and the present size, both included.
                bytes.resize(pick(bytes.size() + 1));
                break;
            case 3:  // insert random bytes
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pick(bytes.size() + 1)),
                             static_cast<std::uint8_t>(rng.next()));
                break;
            case 4:  // delete a byte
                if (!bytes.empty()) bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(pick(bytes.size())));
                break;
            default:  // random byte anywhere, length fields included
                if (!bytes.empty()) bytes[pick(bytes.size())] = static_cast<std::uint8_t>(rng.next());
                break;
        }
    }
    return bytes;
}

// Damaged files must give either a usable event list or the invalid-file message; never a crash,
// an out-of-bounds read (the sanitizer build runs this too) or events out of time order.
TEST(MidiFuzz, DamagedFilesGiveEventsOrTheInvalidFileMessage) {
    SplitMix64 rng(0x5EED1234);
    const auto bases = seeds();
    // A base refused undamaged would count as a success of the refusal path below.
    for (const auto& base : bases) ASSERT_TRUE(parse(base).has_value());
    std::size_t readable = 0, refused = 0;
    for (int round = 0; round < 20000; ++round) {
        const auto bytes = mutate(bases[static_cast<std::size_t>(round) % bases.size()], rng);
        const auto result = parse(bytes);
        if (!result) {
            ++refused;
            ASSERT_EQ(result.error().rfind("invalid MIDI file: ", 0), 0u) << result.error();
            // The prefix is 19 characters long, so a longer text means that a reason follows.
            ASSERT_GT(result.error().size(), 19u);
            continue;
        }
        ++readable;
        double previous = 0.0;
        for (const auto& e : result->events) {
            // A first infinite time would pass the order check below, so it needs its own.
            ASSERT_TRUE(std::isfinite(e.time));
            ASSERT_GE(e.time, previous);
            ASSERT_LT(e.channel, 16);
            ASSERT_LE(e.kind.tag_byte(), 4);
            previous = e.time;
        }
    }
    // Both outcomes must actually be exercised for the test to mean anything.
    EXPECT_GT(readable, 2000u);
    EXPECT_GT(refused, 1000u);
}

}  // namespace
