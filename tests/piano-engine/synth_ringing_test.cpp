#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "piano_engine/stream/synth/engine.hpp"
#include "support/eventually.hpp"
#include "support/piano_knobs.hpp"
#include "support/resident_pages.hpp"
#include "support/sample_fingerprint.hpp"

using namespace piano_engine;
using namespace piano_engine::stream::synth;
using midi::EventKind;
using render::QualityLevel;

namespace {

// Where a sounding voice's oscillators end: the rest of its list's room lies past it.
struct Tail {
    const void* at;
    std::size_t bytes;
};

std::vector<Tail> tails(const SynthEngine& e) {
    std::vector<Tail> out;
    for (const Voice& v : e.voices()) {
        const std::size_t used = v.partials.size() * sizeof(Osc);
        out.push_back({reinterpret_cast<const char*>(v.partials.data()) + used, v.partials.capacity() * sizeof(Osc) - used});
    }
    return out;
}

long resident(const std::vector<Tail>& ts) {
    long pages = 0;
    for (const Tail& t : ts) pages += korvane_test::resident_pages(t.at, t.bytes);
    return pages;
}

// An engine told that it rings out, beside one that is not: a second of pedalled chords announced
// ahead (the look-ahead's lists come mapped whole), then the engine is told, hands over what it
// no longer needs, and the holder is freed on another thread while it renders on under the pedal.
// The tails of its sounding voices' lists go back; it sounds bit for bit as the engine not told,
// whether a strike was queued as it was told, one comes once the tails are gone (into the room
// of a voice that ended since, whose tail went back), or the pedal comes up.
TEST(SynthRinging, ARingingEngineGivesBackItsVoicesUnusedRoomAndSoundsAsBefore) {
    struct Case {
        const char* name;
        bool queued;
        std::uint64_t fingerprint;
    };
    for (const Case& c : {Case{"nothing queued", false, 0x8C058B26E0AD9224ULL}, Case{"a strike queued before ring_out", true, 0xA02BC976D3798788ULL}}) {
        SCOPED_TRACE(c.name);
        const auto make = [] {
            SynthEngine e = SynthEngine::new_with(korvane_test::piano_knobs(), 48000, QualityLevel::Final, 7, std::nullopt);
            e.start_ahead();
            return e;
        };
        std::optional<SynthEngine> told(make());
        SynthEngine kept = make();
        std::vector<float> lt(1024), rt(1024), lk(1024), rk(1024);
        std::size_t differing = 0;
        korvane_test::SampleFingerprint print;
        const auto block = [&](const auto& events) {
            events(*told);
            events(kept);
            told->run(lt, rt, 1024, false);
            kept.run(lk, rk, 1024, false);
            print.add(lt);
            print.add(rt);
            if (lt != lk || rt != rk) ++differing;
        };
        for (int b = 0; b < 48; ++b)
            block([&](SynthEngine& e) {
                if (b == 0) e.event(0, EventKind::sustain(127));
                const auto bass = static_cast<std::uint8_t>(28 + b / 12 * 7 % 24);
                for (const int above : {0, 12, 19, 28, 36, 43, 48, 52}) {
                    const auto key = static_cast<std::uint8_t>(bass + above);
                    if (b % 12 == 0) e.prefetch(key, 90);
                    if (b % 12 == 1) e.event(0, EventKind::note_on(key, 90));
                    if (b % 12 == 9) e.event(0, EventKind::note_off(key));
                }
            });
        const std::vector<Tail> before = tails(*told);
        ASSERT_GT(resident(before), 0) << "the sounding voices' lists came mapped past their oscillators";

        if (c.queued)
            for (SynthEngine* e : {&*told, &kept}) e->event(300, EventKind::note_on(64, 70));
        told->ring_out();
        std::unique_ptr<korvane_core::stream::Unneeded> handed = told->unneeded();
        ASSERT_NE(handed, nullptr);
        // The free voices kept: but for those on top, which the queued strike and one more may
        // take, their lists' room goes too.
        std::vector<Tail> free;
        for (const Voice& v : told->free_voices()) free.push_back({v.partials.data(), v.partials.capacity() * sizeof(Osc)});
        const long list_pages = korvane_test::whole_pages(free.back().at, free.back().bytes);
        ASSERT_GT(free.size(), c.queued ? 2u : 1u);
        // The first blocks render while a worker may be giving the tails back.
        for (int b = 0; b < 4; ++b) block([](SynthEngine&) {});
        std::thread([&] { handed.reset(); }).join();
        ASSERT_TRUE(korvane_test::eventually([&] { return told->voice_rooms()->tails_given(); }));
        EXPECT_EQ(resident(before), 0) << "pages left of the tails the voices had when the engine was told";
        EXPECT_LE(resident(free), (c.queued ? 2 : 1) * (list_pages + 1)) << "pages left of the free voices' lists";

        // Voices have ended since (the chords' releases under the pedal, the room of the shortest
        // treble notes): the strike that comes now is made in the room of one of them.
        for (int b = 0; b < 60; ++b)
            block([&](SynthEngine& e) {
                if (b == 10) e.event(0, EventKind::note_on(67, 80));
                if (b == 20) e.event(0, EventKind::note_off(67));
                if (b == 30) e.event(0, EventKind::sustain(0));
            });
        EXPECT_EQ(differing, 0u) << "blocks that differ from the engine that was not told";
        korvane_test::expect_fingerprint(print, c.fingerprint, c.name);
    }
}

}  // namespace
