// The piano engine on the rendering thread: whatever is played (strikes at every key and
// velocity, pedals, floods past the voice reserve, "All notes off"), rendering allocates, frees
// and locks nothing.
#include <gtest/gtest.h>

#include "piano_scenes.hpp"
#include "support/alloc_counter.hpp"
#include "support/piano_knobs.hpp"

namespace {

using namespace piano_engine;
using namespace korvane_test::piano_scenes;
using render::QualityLevel;

korvane_test::Tally counted(stream::synth::SynthEngine& e, const Scene& scene) {
    korvane_test::Tally sum;
    std::vector<float> l(1024), r(1024);
    std::size_t next = 0;
    for (std::size_t b = 0; b < scene.blocks; ++b) {
        for (; next < scene.events.size() && scene.events[next].block == b; ++next)
            e.event(scene.events[next].offset, scene.events[next].event);
        const korvane_test::CountAllocations count;
        e.run(l, r, 1024, false);
        const korvane_test::Tally t = count.tally();
        sum.allocations += t.allocations;
        sum.frees += t.frees;
        sum.locks += t.locks;
    }
    return sum;
}

TEST(SynthRealtime, ScenesAllocateFreeAndLockNothing) {
    for (QualityLevel q : {QualityLevel::Draft, QualityLevel::Final}) {
        for (const Scene& scene : scenes()) {
            auto e = stream::synth::SynthEngine::new_with(korvane_test::piano_knobs(), 48000, q, 7, std::nullopt);
            EXPECT_EQ(counted(e, scene), korvane_test::Tally{}) << scene.name << " at " << render::name(q);
        }
    }
}

}  // namespace
