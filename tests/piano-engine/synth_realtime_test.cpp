// The piano engine on the rendering thread: whatever is played (strikes at every key and
// velocity, pedals, floods past the voice reserve, "All notes off"), rendering allocates, frees
// and locks nothing.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "korvane_core/params/params.hpp"
#include "piano_engine/pluck/pluck_setup.hpp"
#include "piano_scenes.hpp"
#include "support/alloc_counter.hpp"
#include "support/eventually.hpp"
#include "support/held_now.hpp"
#include "support/piano_knobs.hpp"
#include "support/resident_pages.hpp"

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

// Plucked strings with the measured guitars' pick taps, at every length a tap takes with the
// knob's range: strikes described on the rendering thread (nothing announced) and taken over
// from the look-ahead in short pieces.
TEST(SynthRealtime, PickTapsAllocateFreeAndLockNothing) {
    const Scene phrase = scenes().front();
    for (double voicing : {2.0, 3.0}) {
        korvane_core::params::Params strings;
        (void)strings.set("pe_voicing", voicing);
        for (double tau : {0.5, 3.0, 8.0, 30.0}) {
            for (std::size_t lead : {std::size_t{0}, std::size_t{480}}) {
                auto e = stream::synth::SynthEngine::new_with(korvane_test::piano_knobs({{"pick_tau", tau}}), 48000, QualityLevel::Draft, 7,
                                                              pluck::PluckSetup::from_params(strings));
                e.start_ahead();
                InPieces pieces(phrase, 256, lead);
                std::vector<float> l(256), r(256);
                const korvane_test::CountAllocations count;
                while (pieces.next(e, l, r)) {
                }
                EXPECT_EQ(count.tally(), korvane_test::Tally{}) << "voicing " << voicing << ", tap " << tau << " ms, lead " << lead;
            }
        }
    }
}

// 130 strikes under the pedal, none announced, ten in each block: past the voices whose room the
// engine maps when it is built, each strike makes its voice in room that the look-ahead's workers
// mapped ahead of it (woken by the rendering thread as the free voices run down), so the rendering
// thread meets no page for the first time.
TEST(SynthRealtime, VoicesPastThoseMappedAtTheBuildFindTheirRoomMapped) {
    if (!korvane_test::counts_locks()) GTEST_SKIP() << "a sanitizer's runtime faults in its own shadow pages";
    // At Final a voice's room is some 140 kB, a mapping of its own, whose pages come in only when
    // mapped or first written.
    auto e = stream::synth::SynthEngine::new_with(korvane_test::piano_knobs(), 48000, QualityLevel::Final, 7, std::nullopt);
    e.start_ahead();
    std::vector<float> l(1024), r(1024);
    e.event(0, midi::EventKind::sustain(127));
    // The first block meets what any engine's first blocks meet (its mix's lists and the like).
    std::uint64_t faults = 0;
    for (std::uint64_t b = 0; b < 13; ++b) {
        for (std::uint64_t i = b * 10; i < b * 10 + 10; ++i)
            e.event(i * 100 % 1024, midi::EventKind::note_on(static_cast<std::uint8_t>(21 + i * 7 % 88), 100));
        const std::uint64_t before = korvane_test::thread_minor_faults();
        e.run(l, r, 1024, false);
        if (b >= 1) faults += korvane_test::thread_minor_faults() - before;
    }
    EXPECT_GE(e.voices().size(), stream::synth::VoiceRooms::AHEAD + 24);
    EXPECT_LE(faults, 8u);
}

// Every key struck at once under the pedal in the first piece an engine renders, unannounced, at
// the piece sizes hosts ask for: every voice's room the chord reaches was mapped where the engine
// was readied to be played live, so the rendering thread meets no page for the first time.
TEST(SynthRealtime, EveryKeyAtOnceInTheFirstPieceFindsItsRoomsMapped) {
    if (!korvane_test::counts_locks()) GTEST_SKIP() << "a sanitizer's runtime faults in its own shadow pages";
    for (const std::size_t piece : {std::size_t{64}, std::size_t{256}, std::size_t{1024}}) {
        auto e = stream::synth::SynthEngine::new_with(korvane_test::piano_knobs(), 48000, QualityLevel::Draft, 7, std::nullopt);
        e.start_ahead();
        std::vector<float> l(piece), r(piece);
        e.event(0, midi::EventKind::sustain(127));
        for (std::uint8_t key = 21; key <= 108; ++key) e.event(0, midi::EventKind::note_on(key, 110));
        const std::uint64_t before = korvane_test::thread_minor_faults();
        e.run(l, r, piece, true);
        EXPECT_LE(korvane_test::thread_minor_faults() - before, korvane_test::PAGES_THE_KERNEL_MOVES) << piece << " frames";
        EXPECT_EQ(e.voices().size(), 88u);
    }
}

// The same cluster after the rooms it reached have gone back to the system: it rang out, and a
// quiet stretch went by. The workers map them again ahead of the strikes, as for a new engine.
TEST(SynthRealtime, RoomsGivenBackAfterAQuietStretchAreMappedAgainAheadOfTheStrikes) {
    if (!korvane_test::counts_locks()) GTEST_SKIP() << "a sanitizer's runtime faults in its own shadow pages";
    auto e = stream::synth::SynthEngine::new_with(korvane_test::piano_knobs(), 48000, QualityLevel::Final, 7, std::nullopt);
    e.start_ahead();
    std::vector<float> l(1024), r(1024);
    const auto cluster = [&] {
        e.event(0, midi::EventKind::sustain(127));
        std::uint64_t faults = 0;
        for (std::uint64_t b = 0; b < 13; ++b) {
            for (std::uint64_t i = b * 10; i < b * 10 + 10; ++i)
                e.event(i * 100 % 1024, midi::EventKind::note_on(static_cast<std::uint8_t>(21 + i * 7 % 88), 100));
            const std::uint64_t before = korvane_test::thread_minor_faults();
            e.run(l, r, 1024, false);
            if (b >= 1) faults += korvane_test::thread_minor_faults() - before;
        }
        // Every key up and the pedal off: the cluster rings out but for the undamped treble.
        e.event(0, midi::EventKind::sustain(0));
        for (std::uint8_t k = 21; k <= 108; ++k) e.event(0, midi::EventKind::note_off(k));
        for (int b = 0; b < 2000 && e.voices().size() > 40; ++b) e.run(l, r, 1024, false);
        return faults;
    };
    (void)cluster();
    ASSERT_LE(e.voices().size(), 40u);
    const stream::synth::VoiceRooms* rooms = e.voice_rooms();
    ASSERT_NE(rooms, nullptr);
    ASSERT_EQ(rooms->released(), 0u);
    ASSERT_LE(rooms->unmapped(), stream::synth::SynthEngine::VOICES - 130 - stream::synth::VoiceRooms::AHEAD)
        << "the cluster's rooms and those below were mapped";
    // Silence until a worker has given the rooms back: some 5 s of frames, then the worker's turn.
    for (int b = 0; b < 4000 && rooms->released() == 0; ++b) e.run(l, r, 1024, false);
    EXPECT_GE(rooms->released(), 20u) << "the rooms below those kept above the ringing voices";
    EXPECT_LE(cluster(), 8u);
}

// At Final a treble key's note fills a small part of the room a bass key's fills, so the rooms at
// the top of the stack are mapped only as far as a whole-keyboard chord made in place fills them.
// Struck unannounced in any order, with eight more strikes of the lowest key, the chord still
// finds every oscillator's page mapped, and the readied engine holds far less than a full room
// for each of those voices.
TEST(SynthRealtime, AWholeKeyboardChordInAnyOrderFindsRoomsMappedAsFarAsItsKeysFillThem) {
    if (!korvane_test::counts_locks()) GTEST_SKIP() << "a sanitizer's runtime faults in its own shadow pages";
    using stream::synth::SynthEngine;
    using stream::synth::VoiceRooms;
    std::vector<std::uint8_t> up, down, outside_in;
    for (std::uint8_t key = 21; key <= 108; ++key) up.push_back(key);
    down.assign(up.rbegin(), up.rend());
    for (std::size_t i = 0; i < up.size() / 2; ++i) {
        outside_in.push_back(up[up.size() - 1 - i]);
        outside_in.push_back(up[i]);
    }
    // The first engine makes the sound; those after it only map their own rooms.
    (void)SynthEngine::new_with(korvane_test::piano_knobs(), 48000, QualityLevel::Final, 7, std::nullopt);
    for (const auto& [name, order] : {std::pair{"treble first", down}, std::pair{"bass first", up},
                                      std::pair{"from both ends", outside_in}}) {
        auto e = SynthEngine::new_with(korvane_test::piano_knobs(), 48000, QualityLevel::Final, 7, std::nullopt);
        const long before = korvane_test::status_field("VmRSS");
        e.start_ahead();
        const long held_kb = korvane_test::status_field("VmRSS") - before;
        const std::size_t full_rooms_kb = VoiceRooms::BUILT * e.strike_inputs()->most_partials * sizeof(stream::synth::Osc) / 1024;
        // Mapped whole, the partials' rooms alone would be this, the rest of each room (its
        // residual lists and stream, its place in the lists) and the workers' start on top.
        EXPECT_LT(held_kb, static_cast<long>(full_rooms_kb)) << name;

        std::vector<float> l(256), r(256);
        e.event(0, midi::EventKind::sustain(127));
        for (std::uint8_t key : order) e.event(0, midi::EventKind::note_on(key, 127));
        for (int i = 0; i < 8; ++i) e.event(0, midi::EventKind::note_on(21, 127));
        const std::uint64_t faults = korvane_test::thread_minor_faults();
        e.run(l, r, 256, true);
        EXPECT_LE(korvane_test::thread_minor_faults() - faults, korvane_test::PAGES_THE_KERNEL_MOVES) << name;
        EXPECT_EQ(e.voices().size(), 96u) << name;
    }
}

// Every key struck under the pedal, announced as a host's notes are, at velocities that change
// from key to key and from one chord to the next.
void announce_chord(stream::synth::SynthEngine& e, int chord) {
    e.event(0, midi::EventKind::sustain(127));
    for (std::uint8_t key = 21; key <= 108; ++key) {
        const auto velocity = static_cast<std::uint8_t>(40 + (key * 7 + chord * 13) % 87);
        e.prefetch(key, velocity);
        e.event(0, midi::EventKind::note_on(key, velocity));
    }
}

// Live, a whole-keyboard chord announced as a host's notes are is prepared by the workers and by
// the rendering thread in lists of its own; a voice that takes such a list gives back its own,
// which may be mapped only as far as its last note filled it. Chord after chord, each struck
// while the last still sounds (176 voices, more than were readied for), the rendering thread
// meets no fresh page, with the strikes the workers had not prepared within a call made in place.
TEST(SynthRealtime, AnnouncedChordsOneAfterAnotherMeetNoFreshPage) {
    if (!korvane_test::counts_locks()) GTEST_SKIP() << "a sanitizer's runtime faults in its own shadow pages";
    using stream::synth::SynthEngine;
    auto e = SynthEngine::new_with(korvane_test::piano_knobs(), 48000, QualityLevel::Final, 7, std::nullopt);
    e.start_ahead();
    e.set_live(true);
    std::vector<float> l(256), r(256);
    std::uint64_t faults = 0;
    for (int chord = 0; chord < 4; ++chord) {
        announce_chord(e, chord);
        for (int call = 0; call < 40; ++call) {
            if (call == 20) {
                e.event(0, midi::EventKind::sustain(0));
                for (std::uint8_t key = 21; key <= 108; ++key) e.event(0, midi::EventKind::note_off(key));
            }
            const std::uint64_t before = korvane_test::thread_minor_faults();
            e.run(l, r, 256, true);
            faults += korvane_test::thread_minor_faults() - before;
        }
    }
    EXPECT_LE(faults, korvane_test::PAGES_THE_KERNEL_MOVES);
}

// A voice that takes over a list the look-ahead prepared gives its own room in exchange. After
// whole-keyboard chords announced as a host's notes are, each let go before the next, the rooms
// the voices hold keep the reach a chord made in place needs (each key's largest note, sorted, at
// least as far as the engine was readied with), and are not mapped whole for the sound's largest
// note, which held some 5 MB more an engine here: beside the readied rooms, only those the
// workers map deep in the stack ahead of the chords are. The chord made in place then meets no
// fresh page.
TEST(SynthRealtime, AnnouncedChordsLeaveTheRoomsMappedAboutAsFarAsTheirKeysFillThem) {
    using stream::synth::Osc;
    using stream::synth::SynthEngine;
    using stream::synth::Voice;
    using stream::synth::VoiceRooms;
    auto e = SynthEngine::new_with(korvane_test::piano_knobs(), 48000, QualityLevel::Final, 7, std::nullopt);
    e.start_ahead();
    e.set_live(true);
    const auto lists = [&e] {
        std::vector<const Voice*> all;
        for (const Voice& v : e.free_voices()) all.push_back(&v);
        for (const Voice& v : e.voices()) all.push_back(&v);
        return all;
    };
    const auto reach = [&] {
        std::vector<std::size_t> mapped;
        for (const Voice* v : lists()) mapped.push_back(v->mapped);
        std::sort(mapped.begin(), mapped.end(), std::greater<>());
        mapped.resize(VoiceRooms::BUILT);
        return mapped;
    };
    const auto resident = [&] {
        long pages = 0;
        for (const Voice* v : lists()) pages += korvane_test::resident_pages(v->partials.data(), v->partials.capacity() * sizeof(Osc));
        return pages;
    };
    const std::vector<std::size_t> readied = reach();
    const long readied_pages = resident();
    const long page = sysconf(_SC_PAGESIZE);
    const long room_pages = static_cast<long>(e.strike_inputs()->most_partials * sizeof(Osc)) / page + 1;
    ASSERT_LT(readied_pages, static_cast<long>(VoiceRooms::BUILT) * room_pages * 2 / 3) << "the readied rooms are mapped per key";

    std::vector<float> l(256), r(256);
    for (int chord = 0; chord < 4; ++chord) {
        announce_chord(e, chord);
        for (int call = 0; call < 20; ++call) e.run(l, r, 256, true);
        e.event(0, midi::EventKind::sustain(0));
        for (std::uint8_t key = 21; key <= 108; ++key) e.event(0, midi::EventKind::note_off(key));
        for (int call = 0; call < 400 && !e.voices().empty(); ++call) e.run(l, r, 256, true);
        ASSERT_TRUE(e.voices().empty()) << "chord " << chord;
    }
    const std::vector<std::size_t> played = reach();
    for (std::size_t i = 0; i < played.size(); ++i) ASSERT_GE(played[i], readied[i]) << "the " << i << "th room from the top";
    // The workers map AHEAD rooms below the deepest the stack has been whole, and each list may
    // end on a page of its own.
    const long ahead_pages = static_cast<long>(VoiceRooms::AHEAD) * room_pages;
    EXPECT_LE(resident(), readied_pages + ahead_pages + static_cast<long>(SynthEngine::VOICES))
        << "readied " << readied_pages << " pages, a whole room " << room_pages;

    // And the chord made in place, treble first, finds them so.
    if (!korvane_test::counts_locks()) return;
    e.event(0, midi::EventKind::sustain(127));
    for (std::uint8_t key = 108; key >= 21; --key) e.event(0, midi::EventKind::note_on(key, 127));
    for (int i = 0; i < 8; ++i) e.event(0, midi::EventKind::note_on(21, 127));
    const std::uint64_t faults = korvane_test::thread_minor_faults();
    e.run(l, r, 256, true);
    EXPECT_LE(korvane_test::thread_minor_faults() - faults, korvane_test::PAGES_THE_KERNEL_MOVES);
    EXPECT_EQ(e.voices().size(), 96u);
}

// An engine that only renders offline (a measurement of its sound's levels, which is never readied
// to be played live) maps no voice's room where it is built: a sound's first build, which measures
// on three such engines at once, does not wait for some fifteen megabytes of pages each. Readied,
// the rooms a whole-keyboard chord reaches are mapped before any worker runs; announced strikes
// have the workers map what they reach, and the same notes sound the same either way.
TEST(SynthRealtime, OnlyAnEngineReadiedToPlayLiveMapsItsVoicesRoomsAtOnce) {
    using stream::synth::SynthEngine;
    using stream::synth::VoiceRooms;
    auto offline = SynthEngine::new_with(korvane_test::piano_knobs(), 48000, QualityLevel::Draft, 7, std::nullopt);
    auto live = SynthEngine::new_with(korvane_test::piano_knobs(), 48000, QualityLevel::Draft, 7, std::nullopt);
    ASSERT_NE(offline.voice_rooms(), nullptr);
    EXPECT_EQ(offline.voice_rooms()->unmapped(), SynthEngine::VOICES);
    live.start_ahead();
    EXPECT_EQ(live.voice_rooms()->unmapped(), SynthEngine::VOICES - VoiceRooms::BUILT);

    // Three announced notes and the whole keyboard unannounced, both engines alike.
    std::vector<float> ol(1024), or_(1024), ll(1024), lr(1024);
    for (auto* e : {&offline, &live}) {
        for (std::uint8_t key : {48, 52, 55}) e->prefetch(key, 90);
        for (std::uint8_t key : {48, 52, 55}) e->event(0, midi::EventKind::note_on(key, 90));
    }
    for (int b = 0; b < 4; ++b) {
        if (b == 2)
            for (auto* e : {&offline, &live})
                for (std::uint8_t key = 21; key <= 108; ++key) e->event(100, midi::EventKind::note_on(key, 70));
        offline.run(ol, or_, 1024, false);
        live.run(ll, lr, 1024, false);
        ASSERT_EQ(ol, ll) << "block " << b;
        ASSERT_EQ(or_, lr) << "block " << b;
    }
    EXPECT_TRUE(std::any_of(ol.begin(), ol.end(), [](float x) { return x != 0.0f; }));
}

// An engine that strikes nothing for a quiet stretch (one that has left its slot and rings out,
// or one the music has paused) keeps only AHEAD free voices' rooms mapped, those mapped at its
// build included; one that strikes in every stretch keeps KEPT. A whole-keyboard chord announced
// after the release finds its rooms mapped again by the workers before it sounds.
TEST(SynthRealtime, AStretchWithoutAStrikeLeavesOnlyAheadRoomsMapped) {
    if (!korvane_test::counts_locks()) GTEST_SKIP() << "a sanitizer's runtime faults in its own shadow pages";
    using stream::synth::SynthEngine;
    using stream::synth::VoiceRooms;
    for (const bool playing : {true, false}) {
        auto e = SynthEngine::new_with(korvane_test::piano_knobs(), 48000, QualityLevel::Final, 7, std::nullopt);
        e.start_ahead();
        const VoiceRooms* rooms = e.voice_rooms();
        ASSERT_NE(rooms, nullptr);
        ASSERT_EQ(rooms->unmapped(), SynthEngine::VOICES - VoiceRooms::BUILT);
        std::vector<float> l(1024), r(1024);
        // Two quiet stretches of frames; while playing, a short note every second.
        const int blocks = static_cast<int>(2.2 * SynthEngine::QUIET_SECONDS * 48000 / 1024);
        for (int b = 0; b < blocks; ++b) {
            if (playing && b % 47 == 0) {
                e.event(0, midi::EventKind::note_on(60, 90));
                e.event(512, midi::EventKind::note_off(60));
            }
            e.run(l, r, 1024, false);
        }
        const std::size_t kept = playing ? VoiceRooms::KEPT : VoiceRooms::AHEAD;
        const std::size_t depth = std::max(SynthEngine::VOICES - kept, SynthEngine::VOICES - VoiceRooms::BUILT);
        ASSERT_TRUE(korvane_test::eventually([&] { return rooms->unmapped() == depth; })) << "playing " << playing;
        EXPECT_EQ(rooms->released(), depth - (SynthEngine::VOICES - VoiceRooms::BUILT)) << "playing " << playing;
        if (playing) continue;

        // Announced a moment ahead, as the instrument announces what the host sends.
        e.event(0, midi::EventKind::sustain(127));
        for (std::uint8_t key = 21; key <= 108; ++key) e.prefetch(key, 110);
        ASSERT_TRUE(korvane_test::eventually([&] { return rooms->unmapped() <= SynthEngine::VOICES - 88 - VoiceRooms::AHEAD; }));
        for (std::uint8_t key = 21; key <= 108; ++key) e.event(0, midi::EventKind::note_on(key, 110));
        const std::uint64_t before = korvane_test::thread_minor_faults();
        e.run(l, r, 256, true);
        EXPECT_LE(korvane_test::thread_minor_faults() - before, korvane_test::PAGES_THE_KERNEL_MOVES);
        EXPECT_EQ(e.voices().size(), 88u);
    }
}

// An engine told in the middle of a pedalled passage that it only rings out, as a mix tells the
// one it takes out of its slot: it sounds bit for bit as the same engine not told, while its
// workers give back the rooms of every voice that has ended, the look-ahead's lists and the
// sympathetic bank's reserve past what it may still add, so the process holds megabytes less; telling it, and rendering on, allocate, free and lock nothing.
TEST(SynthRealtime, AnEngineThatRingsOutGivesItsRoomsBackAndSoundsAsBefore) {
    // Under a sanitizer, whose allocator keeps what is freed and whose runtime allocates, only
    // the sound and the rooms are looked at.
    const bool counted = korvane_test::counts_locks();
    using stream::synth::SynthEngine;
    using stream::synth::VoiceRooms;
    auto told = SynthEngine::new_with(korvane_test::piano_knobs(), 48000, QualityLevel::Final, 7, std::nullopt);
    auto kept = SynthEngine::new_with(korvane_test::piano_knobs(), 48000, QualityLevel::Final, 7, std::nullopt);
    told.start_ahead();
    kept.start_ahead();
    std::vector<float> lt(1024), rt(1024), lk(1024), rk(1024);
    std::size_t differing = 0;
    const auto block = [&](const auto& events) {
        events(told);
        events(kept);
        told.run(lt, rt, 1024, false);
        kept.run(lk, rk, 1024, false);
        if (lt != lk || rt != rk) ++differing;
    };
    // Three seconds of five-note chords, each announced a block ahead, under the pedal.
    const auto chord = [](int n) {
        const auto bass = static_cast<std::uint8_t>(28 + n * 5 % 24);
        return std::array<std::uint8_t, 5>{bass, static_cast<std::uint8_t>(bass + 19), static_cast<std::uint8_t>(bass + 28),
                                           static_cast<std::uint8_t>(bass + 36), static_cast<std::uint8_t>(bass + 43)};
    };
    for (int b = 0; b < 144; ++b) {
        block([&](SynthEngine& e) {
            if (b == 0) e.event(0, midi::EventKind::sustain(127));
            if (b % 12 == 0)
                for (std::uint8_t key : chord(b / 12)) e.prefetch(key, 90);
            if (b % 12 == 1)
                for (std::uint8_t key : chord(b / 12)) e.event(0, midi::EventKind::note_on(key, 90));
            if (b % 12 == 9)
                for (std::uint8_t key : chord(b / 12)) e.event(0, midi::EventKind::note_off(key));
        });
    }
    // A chord announced and not struck when the engine is told: it is never prepared or kept.
    for (std::uint8_t key : chord(99)) {
        told.prefetch(key, 90);
        kept.prefetch(key, 90);
    }
    const VoiceRooms* rooms = told.voice_rooms();
    ASSERT_NE(rooms, nullptr);
    ASSERT_TRUE(told.sympathetic().has_value());
    const stream::synth::Bank& bank = *told.sympathetic();
    const long before_kb = korvane_test::status_field("VmRSS");
    // The bank's bound once told: the oscillators it has and a pedal's worth more.
    const std::size_t bound = bank.size() + SynthEngine::RING_BANK_ROOM;
    std::size_t largest = 0;
    {
        const korvane_test::CountAllocations count;
        told.ring_out();
        // The pedal comes up a second later: all but the undamped treble end.
        for (int b = 0; b < 200; ++b) {
            block([&](SynthEngine& e) {
                if (b == 47) e.event(0, midi::EventKind::sustain(0));
            });
            largest = std::max(largest, bank.size());
        }
        if (counted) {
            EXPECT_EQ(count.tally(), korvane_test::Tally{});
        }
    }
    // Some 96 rooms of 140 kB mapped at the build, and the look-ahead's lists: well over 8 MB.
    constexpr long LESS_KB = 8 * 1024;
    const auto all_back = [&] { return rooms->unmapped() >= SynthEngine::VOICES - told.voices().size(); };
    const auto less = [&] { return counted ? before_kb - korvane_test::status_field("VmRSS") : LESS_KB; };
    // The rooms go back as a worker gets round to them, which a loaded machine puts off: rendered
    // on until it has (the checks below say what was missing when it never does).
    (void)korvane_test::eventually([&] {
        block([](SynthEngine&) {});
        return all_back() && less() >= LESS_KB;
    });
    EXPECT_TRUE(all_back()) << rooms->unmapped() << " rooms given back with " << told.voices().size() << " voices sounding";
    EXPECT_GE(less(), LESS_KB) << "kB less resident";
    EXPECT_EQ(differing, 0u) << "blocks that differ from the engine that was not told";
    // The bank's reserve past its bound went back with the rooms (a thousand oscillators of it
    // looked at, well within the reserve), and the bank stayed within the bound.
    EXPECT_EQ(bank.room(), bound - bank.size());
    EXPECT_LE(largest, bound);
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(bank.elements().data() + bound) + page - 1) / page * page;
    const std::size_t pages = 1000 * sizeof(stream::synth::Bank::Element) / page;
    std::vector<unsigned char> in(pages);
    ASSERT_EQ(::mincore(reinterpret_cast<void*>(from), pages * page, in.data()), 0);
    EXPECT_EQ(std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; }), 0)
        << "pages of the bank's reserve still resident";
}

}  // namespace
