/*
 * Checks that looking up the built-in measured tables allocates no memory, by running the look-ups
 * over a grid of keys, velocities and partials while a counter watches.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "piano_engine/regulate/regulation.hpp"
#include "piano_engine/ring/ring.hpp"
#include "piano_engine/tonematch/tonematch.hpp"
#include "piano_engine/voicing/voicing.hpp"
#include "support/alloc_counter.hpp"

using namespace piano_engine;

TEST(MeasuredLookups, AllocateNothing) {
    // Built first: building allocates, looking up must not.
    const auto* grand = voicing::Voicing::grand();
    const auto* regulation = regulate::Regulation::built_in();
    const auto* ring = ring::RingTable::grands();
    const auto* tone = ring::RingTone::table();
    const auto* match = tonematch::ToneMatch::grand();
    ASSERT_TRUE(grand && regulation && ring && tone && match);
    // Made before the counter starts, because the vector itself allocates.
    const std::vector<double> curve(match->ratios.size(), 1.0);

    double sum = 0;
    korvane_test::CountAllocations counter;
    // Keys run from 15 to 113, past both ends of a piano's 21 to 108, so look-ups outside the
    // keyboard are counted too.
    for (std::uint8_t key = 15; key < 115; key += 7)
        for (double velocity : {1.0, 35.0, 70.0, 127.0})
            for (std::size_t k = 1; k < 6; ++k) {
                if (const auto m = grand->partial(key, velocity, k, 100.0 * static_cast<double>(k))) sum += m->amp_db;
                if (const auto s = ring->late_slope(key, velocity, k - 1)) sum += *s;
                sum += ring->after_db(key, velocity) + tone->correction_db(key, k - 1) +
                       regulation->db_at(key, velocity) + match->level_db(key, velocity) +
                       tonematch::ToneMatch::at(match->ratios, curve, static_cast<double>(k));
            }
    EXPECT_EQ(counter.count(), 0u);
    // Summing uses every result, and one NaN or infinity among them would carry through to here.
    EXPECT_TRUE(std::isfinite(sum));
}
