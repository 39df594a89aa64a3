/*
 * Checks how a string set is built from knob values and which strings it offers for a key. The
 * first test compares the fields from_params derives; the second queries such a set and a retuned
 * copy, through both the returning form and the one that fills a caller's list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "korvane_core/pluck/strings.hpp"
#include "support/alloc_counter.hpp"
#include "support/knobs.hpp"

using korvane_core::pluck::Strings;

TEST(StringSet, OpenNotesFollowCountLowestNoteAndThird) {
    struct Case {
        double count, low, third;
        std::vector<std::int32_t> notes;
    };
    // Each string lies 5 semitones above the one before, but 4 at the string that string_third
    // counts from 1: with 5, 55 + 4 = 59. At 0, 1 or past the count no step narrows.
    const Case cases[] = {
        {6, 40, 5, {40, 45, 50, 55, 59, 64}},  // a guitar
        {4, 28, 0, {28, 33, 38, 43}},          // a bass in fourths
        {6, 40, 1, {40, 45, 50, 55, 60, 65}},  // string 1 has nothing below it
        {6, 40, 2, {40, 44, 49, 54, 59, 64}},
        {1, 40, 5, {40}},
        {2.5, 40.5, 0, {41, 46, 51}},           // halves round away from zero
    };
    for (const auto& c : cases) {
        const auto s = Strings::from_params(korvane_test::knobs({{"string_count", c.count}, {"string_low", c.low}, {"string_third", c.third}}));
        EXPECT_EQ(s.open_notes, c.notes) << c.count << " " << c.low << " " << c.third;
    }
    const auto s = Strings::from_params(korvane_test::knobs({{"string_wound", 2.5}, {"string_scale", 0.7}, {"hand_position", 5}}));
    EXPECT_EQ(s.wound, 3u);
    EXPECT_EQ(s.scale, 0.7);
    EXPECT_EQ(s.hand_position, 5.0);
}

TEST(StringSet, CandidatesByFretWithTiesInStringOrderAndBothFallbacks) {
    const auto guitar = Strings::from_params(korvane_test::knobs());  // 40 45 50 55 59 64
    Strings twins = guitar;
    // Strings 1 and 2 share a note, so key 50 ties them at fret 5.
    twins.open_notes = {40, 45, 45, 50};
    struct Case {
        const Strings* strings;
        std::uint8_t key;
        std::vector<std::size_t> expected;
    };
    const Case cases[] = {
        {&guitar, 64, {5, 4, 3, 2, 1, 0}},  // frets 0 5 9 14 19 24
        {&guitar, 40, {0}},
        {&guitar, 88, {5}},                 // fret 24 on the top string only
        {&twins, 50, {3, 1, 2, 0}},         // frets 0, 5, 5, 10
        {&guitar, 39, {0}},                 // below the lowest string: string 0
        {&guitar, 89, {5}},                 // above every string's reach: the last
        {&guitar, 0, {0}},
        {&guitar, 127, {5}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.strings->candidates(c.key), c.expected) << int{c.key};

    std::vector<std::size_t> out;
    // Reserved before counting starts: a list holds at most one entry per string.
    out.reserve(guitar.count());
    korvane_test::CountAllocations count;
    guitar.candidates_into(64, out);
    // The fallback must replace the six entries key 64 left.
    guitar.candidates_into(20, out);
    // Read before the expected vector below allocates.
    EXPECT_EQ(count.count(), 0u);
    EXPECT_EQ(out, std::vector<std::size_t>{0});
}
