/*
 * Pins the eight-byte layout of a MIDI event and the numeric codes of the articulation names.
 * Events are built through the named constructors, compared with literal bytes, then rebuilt from
 * both the bytes and the packed word, so the two encodings must stay exact inverses. Further cases
 * read fields back at their extremes and with junk in unused bytes. The articulation tests tie
 * each table entry to its position and to the name lookup.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "korvane_core/midi/event_kind.hpp"

namespace {

using korvane_core::midi::Art;
using korvane_core::midi::ART_NAMES;
using korvane_core::midi::EventKind;
using Bytes = EventKind::Bytes;

TEST(EventKind, ConstructorsLayOutTheWordByteForByte) {
    struct Case {
        const char* what;
        EventKind kind;
        Bytes bytes;
    };
    // Fields wider than a byte lie low byte first: a bend of -1200 is 0xFB50 in two's complement,
    // so bytes 2 and 3 hold 0x50, 0xFB. The level is a 32-bit float in bytes 4 to 7, where -6.0f
    // is 0xC0C00000.
    const Case cases[] = {
        {"note on", EventKind::NoteOn(60, 100), {0, 60, 100, 0, 0, 0, 0, 0}},
        {"note off", EventKind::NoteOff(21), {1, 21, 0, 0, 0, 0, 0, 0}},
        {"sustain", EventKind::Sustain(127), {2, 127, 0, 0, 0, 0, 0, 0}},
        {"sostenuto", EventKind::Sostenuto(64), {3, 64, 0, 0, 0, 0, 0, 0}},
        {"soft", EventKind::Soft(1), {4, 1, 0, 0, 0, 0, 0, 0}},
        {"articulation", EventKind::Articulation(40, 90, Art::trill, 0x1234), {5, 40, 90, 19, 0x34, 0x12, 0, 0}},
        {"bend down", EventKind::Bend(50, -1200), {6, 50, 0x50, 0xFB, 0, 0, 0, 0}},
        {"strum", EventKind::Strum(2, 255, 1), {7, 2, 255, 1, 0, 0, 0, 0}},
        {"strum off", EventKind::StrumOff(), {8, 0, 0, 0, 0, 0, 0, 0}},
        {"level", EventKind::Level(-6.0f), {9, 0, 0, 0, 0x00, 0x00, 0xC0, 0xC0}},
        {"keys", EventKind::Keys(1), {10, 1, 0, 0, 0, 0, 0, 0}},
        {"lead style", EventKind::LeadStyle(4), {11, 4, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.kind.bytes(), c.bytes) << c.what;
        EXPECT_EQ(EventKind::from_bytes(c.bytes), c.kind) << c.what;
        EXPECT_EQ(EventKind::from_word(c.kind.word()), c.kind) << c.what;
        EXPECT_EQ(c.kind.word() & 0xFF, c.bytes[0]) << c.what << ": the tag is the low byte of the word";
    }
}

TEST(EventKind, AccessorsReadTheFieldsBack) {
    const auto art = EventKind::Articulation(64, 127, Art::slide_in_auto, 65535);
    EXPECT_EQ(art.tag(), EventKind::Tag::Articulation);
    EXPECT_EQ(art.key(), 64);
    EXPECT_EQ(art.amount(), 127);
    EXPECT_EQ(art.art(), Art::slide_in_auto);
    EXPECT_EQ(art.time_ms(), 65535);

    // Negative bends check that the sign survives being split over two bytes; -1 would read as
    // 65535 if they were joined as unsigned.
    for (std::int16_t cents : {std::int16_t{-1200}, std::int16_t{-1}, std::int16_t{0}, std::int16_t{1200}}) {
        EXPECT_EQ(EventKind::Bend(70, cents).cents(), cents);
    }
    const auto strum = EventKind::Strum(1, 6, 0);
    EXPECT_EQ(strum.strum_style(), 1);
    EXPECT_EQ(strum.strum_count(), 6);
    EXPECT_EQ(strum.strum_direction(), 0);
    // -60.25 has an exact binary form, so equality needs no tolerance.
    EXPECT_EQ(EventKind::Level(-60.25f).level_db(), -60.25f);
    EXPECT_EQ(EventKind::NoteOn(108, 1).velocity(), 1);
    EXPECT_EQ(EventKind::Keys(1).value(), 1);
}

TEST(EventKind, ReadersIgnoreBytesTheTagDoesNotUse) {
    // A word from outside may carry junk in unused bytes; the fields still read correctly.
    const auto kind = EventKind::from_bytes({2, 90, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF});
    EXPECT_EQ(kind.tag(), EventKind::Tag::Sustain);
    EXPECT_EQ(kind.value(), 90);
    EXPECT_EQ(sizeof(EventKind), 8u);
}

TEST(Art, FromNameMatchesExactlyAndOnlyExactly) {
    // The last case passes an explicit length of 6 to keep the trailing NUL in the string; a
    // lookup that stopped at the NUL would wrongly match "pluck".
    const struct {
        std::string text;
        std::optional<std::uint8_t> code;
    } cases[] = {
        {"palm_mute", 1}, {"pluck", 0}, {"slide_in_auto", 23}, {"Palm_Mute", std::nullopt},
        {"PALM_MUTE", std::nullopt}, {"", std::nullopt}, {" pluck", std::nullopt}, {"pluck ", std::nullopt},
        {"slide_in_aut", std::nullopt}, {std::string("pluck\0", 6), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto art = Art::from_name(c.text);
        // Stops the test on a mismatch, so the dereference of the expected code below always has a
        // value.
        ASSERT_EQ(art.has_value(), c.code.has_value()) << "'" << c.text << "'";
        if (art) {
            EXPECT_EQ(art->code, *c.code) << c.text;
        }
    }
}

TEST(Art, TableHoldsTheTwentyFourCodesInOrder) {
    for (std::size_t i = 0; i < ART_NAMES.size(); ++i) {
        EXPECT_EQ(ART_NAMES[i].code, i);
        const auto art = Art::from_name(ART_NAMES[i].name);
        ASSERT_TRUE(art.has_value()) << ART_NAMES[i].name;
        EXPECT_EQ(art->code, i);
    }
    // The loop above would still pass if names swapped places and the codes were renumbered to
    // suit; these fixed pairs catch that.
    EXPECT_EQ(ART_NAMES[13].name, "bend_vibrato");
    EXPECT_EQ(ART_NAMES[19].name, "trill");
}

}  // namespace
