#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>

#include "piano-engine/note_fixture.hpp"
#include "piano_engine/model/strike_cache.hpp"

// A model answers several threads at once with the same description (the render engine's
// workers share one). Kept apart from the single-threaded sweeps so that the thread checker
// runs this and not them.
using namespace piano_engine;
using namespace note_fixture;
using model::NoteSpec;

TEST(NoteSweep, FourThreadsGiveTheSameBits) {
    for (const char* g : {"", "nylon"}) {
        const auto m = *g ? note_fixture::make(params::Params{}, guitar(g)) : note_fixture::make(params::Params{});
        for (std::uint8_t note : {21, 64, 80, 108}) {
            std::vector<NoteSpec> got(4);
            {
                std::vector<std::jthread> threads;
                for (std::size_t t = 0; t < 4; ++t)
                    threads.emplace_back([&, t] { got[t] = m->note_touched(note, 95, false, FINAL, 1234, std::nullopt, 1); });
            }
            for (std::size_t t = 1; t < 4; ++t) EXPECT_EQ(got[t], got[0]) << int(note);
            EXPECT_TRUE(got[0].residual_left || note < 61) << int(note);
        }
    }
}

// Engines of one sound keep the tables their strikes simulate in the sound's one store, each from
// its own rendering thread: every table lands in a place of its own, and a table two threads
// keep at once is kept once.
TEST(StrikeStore, RenderingThreadsOfOneSoundKeepTablesInPlaceAtOnce) {
    using piano_engine::model::StrikeKey;
    using piano_engine::model::StrikeTable;
    constexpr std::size_t PARTIALS = 8, THREADS = 4, TABLES = 88 * 128;
    // Room for every thread's every table: a place lost to a race is never handed out again.
    piano_engine::model::StrikeCache cache;
    cache.reserve(PARTIALS, THREADS * TABLES);
    const auto key_of = [](std::size_t i) { return StrikeKey{i / 128, static_cast<std::uint8_t>(i % 128), false, PARTIALS}; };
    const auto table_of = [](std::size_t i) {
        StrikeTable t(PARTIALS);
        for (std::size_t p = 0; p < PARTIALS; ++p) t[p] = {static_cast<double>(i), static_cast<double>(p)};
        return t;
    };
    std::latch start(THREADS);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                // Each thread starts a quarter further on, so that the threads keep different
                // tables at once until they meet the ones the others kept.
                for (std::size_t n = 0; n < TABLES; ++n) {
                    const std::size_t i = (n + t * TABLES / THREADS) % TABLES;
                    if (cache.find(key_of(i))) continue;
                    const StrikeTable table = table_of(i);
                    if (const StrikeTable* kept = cache.keep_in_place(key_of(i), table)) {
                        EXPECT_EQ(*kept, table);
                    }
                }
            });
    }
    std::set<const StrikeTable*> places;
    for (std::size_t i = 0; i < TABLES; ++i) {
        const StrikeTable* t = cache.find(key_of(i));
        ASSERT_NE(t, nullptr) << i;
        ASSERT_EQ(*t, table_of(i)) << i;
        places.insert(t);
    }
    EXPECT_EQ(places.size(), TABLES);
    EXPECT_EQ(cache.size(), TABLES);
}
