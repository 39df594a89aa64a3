#include <gtest/gtest.h>

#include <thread>

#include "piano-engine/note_fixture.hpp"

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
