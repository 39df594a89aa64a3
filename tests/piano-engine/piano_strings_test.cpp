/*
 * Checks the adapter between the program's events and SynthEngine by sending events at frame
 * offsets within a block and comparing what it queues, records and renders. The queue is read
 * before rendering; block() then moves time on, so held keys, bends and due releases are read
 * after it. An articulation waits as a request until its key is struck, and the strike turns it
 * into a changed velocity, a timed release, a pitch curve or a harmonic. Expected bends come from
 * formulas worked out here, expected samples from a bare engine fed the same events.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "korvane_core/eq/eq.hpp"
#include "korvane_core/params/params.hpp"
#include "korvane_core/stream/piano.hpp"
#include "orvik/amp.hpp"
#include "piano_engine/stream/synth/engine.hpp"
#include "support/alloc_counter.hpp"
#include "support/piano_knobs.hpp"

namespace {

using korvane_core::midi::Art;
using korvane_core::stream::piano::Moving;
using korvane_core::stream::piano::PianoStrings;
using piano_engine::render::QualityLevel;
using piano_engine::stream::synth::SynthEngine;
using Event = korvane_core::midi::EventKind;
using Word = piano_engine::midi::EventKind;
using Queued = std::vector<std::pair<std::uint64_t, Word>>;

// At this rate a 1024-frame block lasts about 21.3 ms, and the release times below read as 1440
// frames = 30 ms, 5760 = 120 ms and 20160 = 420 ms.
constexpr double RATE = 48000;

// Reverb is off and the seed is fixed, so two engines built here and fed the same events and block
// lengths can be compared sample for sample.
SynthEngine synth(std::uint64_t seed = 1) {
    return SynthEngine::new_with(korvane_test::piano_knobs({{"reverb_amount", 0}}), RATE, QualityLevel::Draft, seed,
                                 std::nullopt);
}

struct Chain {
    std::optional<orvik::Amp> amp = std::nullopt;
    std::optional<korvane_core::eq::Eq> eq = std::nullopt;
    float gain = 1;
    std::vector<std::uint8_t> open_notes = {};
    double vibrato_grow = 1.2;
};

PianoStrings adapter(Chain c = {}, std::uint64_t seed = 1) {
    return PianoStrings(synth(seed), std::move(c.amp), std::move(c.eq), c.gain, RATE, c.vibrato_grow,
                        std::move(c.open_notes));
}

// Copies the engine's pending words for comparison. Rendering empties the queue, so after a
// block() just the words sent since then appear here.
Queued queued(const PianoStrings& p) {
    const auto q = p.synth().queued();
    return Queued(q.begin(), q.end());
}

// Returns the left channel followed by the right, so right sample i sits at index frames + i.
std::vector<float> block(PianoStrings& p, std::size_t frames = 1024) {
    std::vector<float> l(frames), r(frames);
    if (frames == 1024) p.process(l, r);
    else p.process_piece(l, r);
    l.insert(l.end(), r.begin(), r.end());
    return l;
}

// The bend on the first voice of a MIDI note, or NaN when none sounds.
double bend_of(const PianoStrings& p, std::uint8_t note) {
    for (const auto& v : p.synth().voices())
        if (v.key == note - 21u) return v.bend;
    // NaN fails both EXPECT_EQ and EXPECT_NEAR, so a voice that does not exist cannot pass for an
    // unbent one.
    return NAN;
}

std::uint32_t held(const PianoStrings& p, std::uint8_t note) { return p.synth().held()[note - 21u]; }

TEST(PianoStrings, EventsBecomePianoWordsAndKeysOffTheKeyboardAreDropped) {
    const struct {
        Event event;
        Queued words;
    } cases[] = {
        {Event::NoteOn(60, 100), {{5, Word::note_on(60, 100)}}},
        {Event::NoteOn(60, 0), {{5, Word::note_off(60)}}},  // running status's key up
        {Event::NoteOff(60), {{5, Word::note_off(60)}}},
        {Event::Sustain(80), {{5, Word::sustain(80)}}},
        {Event::Sostenuto(64), {{5, Word::sostenuto(64)}}},
        {Event::Soft(127), {{5, Word::soft(127)}}},
        {Event::Level(-6.5f), {{5, Word::level(-6.5f)}}},
        {Event::NoteOn(21, 1), {{5, Word::note_on(21, 1)}}},
        {Event::NoteOn(108, 127), {{5, Word::note_on(108, 127)}}},
        {Event::Articulation(60, 100, Art::hammer_on, 0), {}},
        {Event::Bend(60, 50), {}},
        {Event::Strum(0, 3, 1), {}},
        {Event::StrumOff(), {}},
        {Event::Keys(1), {}},
        {Event::LeadStyle(2), {}},
        {Event::from_word(0xFF), {}},
        {Event::NoteOn(20, 100), {}},
        {Event::NoteOn(109, 100), {}},
        {Event::NoteOn(0, 100), {}},
        {Event::NoteOn(127, 0), {}},
        {Event::NoteOff(20), {}},
        {Event::NoteOff(109), {}},
        {Event::Articulation(20, 100, Art::bend, 0), {}},
        {Event::Articulation(109, 100, Art::bend, 0), {}},
        {Event::Bend(109, 100), {}},
    };
    for (const auto& c : cases) {
        PianoStrings p = adapter();
        p.event(5, c.event);
        EXPECT_EQ(queued(p), c.words) << c.event.word();
        if (c.words.empty()) {
            const bool on_keyboard = c.event.key() >= 21 && c.event.key() <= 108;
            // An articulation on a key from 21 to 108 queues nothing yet is kept as a request; the
            // other empty cases leave no request. No pitch record opens, since no key on the
            // keyboard was struck.
            EXPECT_EQ(p.arts().size(), c.event.tag() == Event::Tag::Articulation && on_keyboard ? 1u : 0u);
            EXPECT_TRUE(p.moves().empty());
        }
        p.prefetch(c.event.key(), 100);  // announcements off the keyboard are dropped as well
    }
}

// Each row sends an articulation for K, strikes K and lists what must follow. hammer_on halves the
// velocity with 1 as the floor (100 to 50, 127 to 64), dead takes 100 to 50 as well, and palm_mute
// takes 100 to 84 at full amount but leaves it alone at 0. hammer_on, pull_off and slide also
// release the sounding key P in the same frame, ahead of the new strike.
TEST(PianoStrings, ArticulationsShapeTheNoteTheyPrecede) {
    const std::uint8_t P = 60, K = 64;
    const struct {
        Art::Code art;
        std::uint8_t amount, velocity;
        bool previous;  // key 60 sounds before
        Queued words;
        std::optional<std::uint64_t> release;  // frames from the block's start
        // Start of the slide in semitones relative to K, and its length in seconds. From key 60 to
        // 64 a slide starts at -4 and takes amount / 127 seconds, but at least 0.03: amount 1
        // would give 0.008. slide_in reads amount as semitones, with 0 meaning 2.
        double slide, slide_time;
        std::uint8_t record_art;
    } cases[] = {
        {Art::hammer_on, 100, 100, false, {{7, Word::note_on(K, 50)}}, {}, 0, 0, 0},
        {Art::hammer_on, 100, 1, false, {{7, Word::note_on(K, 1)}}, {}, 0, 0, 0},
        {Art::hammer_on, 100, 127, true, {{7, Word::note_off(P)}, {7, Word::note_on(K, 64)}}, {}, 0, 0, 0},
        {Art::pull_off, 100, 100, true, {{7, Word::note_off(P)}, {7, Word::note_on(K, 100)}}, {}, 0, 0, 0},
        {Art::dead, 0, 100, false, {{7, Word::note_on(K, 50)}}, 7 + 1440, 0, 0, 0},
        {Art::palm_mute, 127, 100, false, {{7, Word::note_on(K, 84)}}, 7 + 5760, 0, 0, 0},
        {Art::palm_mute, 0, 100, false, {{7, Word::note_on(K, 100)}}, 7 + 20160, 0, 0, 0},
        {Art::slide, 127, 100, true, {{7, Word::note_off(P)}, {7, Word::note_on(K, 100)}}, {}, -4, 1, Art::slide},
        {Art::slide, 1, 100, true, {{7, Word::note_off(P)}, {7, Word::note_on(K, 100)}}, {}, -4, 0.03, Art::slide},
        {Art::slide, 127, 100, false, {{7, Word::note_on(K, 100)}}, {}, 0, 0, 0},
        {Art::slide_in, 0, 100, false, {{7, Word::note_on(K, 100)}}, {}, -2, 0.12, Art::slide_in},
        {Art::slide_in, 5, 100, false, {{7, Word::note_on(K, 100)}}, {}, -5, 0.12, Art::slide_in},
        {Art::bend, 127, 100, false, {{7, Word::note_on(K, 100)}}, {}, 0, 0, Art::bend},
        {Art::vibrato, 127, 100, true, {{7, Word::note_on(K, 100)}}, {}, 0, 0, Art::vibrato},
        {Art::vibrato_grow, 64, 100, false, {{7, Word::note_on(K, 100)}}, {}, 0, 0, Art::vibrato_grow},
        {Art::slap, 127, 100, true, {{7, Word::note_on(K, 100)}}, {}, 0, 0, 0},
        {Art::pluck, 127, 100, false, {{7, Word::note_on(K, 100)}}, {}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.art) << " amount " << int(c.amount) << " velocity " << int(c.velocity));
        PianoStrings p = adapter();
        if (c.previous) {
            p.event(0, Event::NoteOn(P, 90));
            block(p);
        }
        p.event(3, Event::Articulation(K, c.amount, Art::vibrato, 0));  // replaced by the next one
        p.event(4, Event::Articulation(K, c.amount, c.art, 0));
        p.event(7, Event::NoteOn(K, c.velocity));
        EXPECT_EQ(queued(p), c.words);
        EXPECT_TRUE(p.arts().empty());
        if (c.release) {
            ASSERT_EQ(p.releases().size(), 1u);
            // The count starts at the block's first frame, so the strike's offset is part of it:
            // dead gives 7 + 1440 = 1447. A stronger palm_mute releases sooner, after 5760 frames
            // at 127 against 20160 at 0.
            EXPECT_EQ(p.releases()[0], (PianoStrings::Release{K, *c.release}));
        } else {
            EXPECT_TRUE(p.releases().empty());
        }
        // The previous note keeps its record until its own note off.
        ASSERT_EQ(p.moves().size(), c.previous ? 2u : 1u);
        const Moving& m = p.moves().back();
        EXPECT_EQ(m.key, K);
        EXPECT_DOUBLE_EQ(m.amount, c.amount / 127.0);
        EXPECT_EQ(m.slide, c.slide);
        EXPECT_DOUBLE_EQ(m.slide_time, c.slide_time);
        EXPECT_EQ(m.art, c.record_art);
    }
}

TEST(PianoStrings, ARequestWaitsForItsKeyAndVelocityZeroLeavesIt) {
    PianoStrings p = adapter();
    p.event(0, Event::Articulation(64, 127, Art::palm_mute, 0));
    p.event(0, Event::Articulation(67, 127, Art::dead, 0));
    p.event(1, Event::NoteOn(64, 100));
    ASSERT_EQ(p.releases().size(), 1u);
    ASSERT_EQ(p.moves().size(), 1u);
    // A key up through velocity 0 damps like a note off: the record and the timed release go,
    // and another key's request stays for its own note.
    p.event(2, Event::NoteOn(64, 0));
    // Key 67 is not sounding, but its velocity 0 is still queued as a note off and does not count
    // as the strike its request waits for.
    p.event(2, Event::NoteOn(67, 0));
    EXPECT_TRUE(p.moves().empty());
    EXPECT_TRUE(p.releases().empty());
    EXPECT_EQ(p.arts(), (std::vector<PianoStrings::ArtRequest>{{Art::dead, 67, 127}}));
    EXPECT_EQ(queued(p), (Queued{{1, Word::note_on(64, 84)}, {2, Word::note_off(64)}, {2, Word::note_off(67)}}));
    block(p);
    EXPECT_EQ(held(p, 64), 0u);
}

// The search goes interval by interval, and within each over the strings in order. 12, 19 and 31
// semitones above an open string give partials 2, 3 and 6: key 76 is 45 + 31, so it becomes
// partial 6 of string 1. Key 60 lies 20 and 15 above the two strings, which fits no interval, so
// it stays plain.
TEST(PianoStrings, HarmonicsSearchEachIntervalOverEveryString) {
    const struct {
        std::uint8_t key;
        std::optional<SynthEngine::Harmonic> harmonic;
    } cases[] = {
        {52, SynthEngine::Harmonic{0, 52, 40, 2}},
        {64, SynthEngine::Harmonic{1, 64, 45, 3}},  // 45 + 19 comes before 40 + 24
        {57, SynthEngine::Harmonic{1, 57, 45, 2}},
        {76, SynthEngine::Harmonic{1, 76, 45, 6}},
        {60, std::nullopt},
    };
    for (const auto& c : cases) {
        PianoStrings p = adapter({.open_notes = {40, 45}});
        p.event(0, Event::Articulation(c.key, 100, Art::harmonic, 0));
        p.event(0, Event::NoteOn(c.key, 100));
        EXPECT_EQ(queued(p), (Queued{{0, Word::note_on(c.key, 100)}})) << int(c.key);
        if (c.harmonic) EXPECT_EQ(p.synth().harmonics(), std::vector{*c.harmonic}) << int(c.key);
        else EXPECT_TRUE(p.synth().harmonics().empty()) << int(c.key);
    }
    // Without open strings a harmonic is a plain note.
    PianoStrings piano = adapter();
    piano.event(0, Event::Articulation(52, 100, Art::harmonic, 0));
    piano.event(0, Event::NoteOn(52, 100));
    EXPECT_TRUE(piano.synth().harmonics().empty());
}

TEST(PianoStrings, PitchMovementsFollowTheirCurvesFromTheBlockAfterTheNote) {
    constexpr double W = 2 * 3.14159265358979323846 * 4;  // 4 Hz
    const auto s_curve = [](double u) { return (3 - 2 * u) * u * u; };
    // Differs from the Chain default of 1.2, so the vibrato_grow case fails if the constructor
    // argument is not used.
    const double grow = 0.8;
    const struct {
        const char* name;
        Art::Code art;
        std::uint8_t amount;
    } arts[] = {{"bend", Art::bend, 127},
                {"vibrato", Art::vibrato, 127},
                {"vibrato_grow", Art::vibrato_grow, 90},
                {"slide", Art::slide, 40},
                {"slide_in", Art::slide_in, 0}};
    for (const auto& c : arts) {
        SCOPED_TRACE(c.name);
        PianoStrings p = adapter({.vibrato_grow = grow});
        p.event(0, Event::NoteOn(57, 100));
        block(p);
        p.event(0, Event::Articulation(64, c.amount, c.art, 0));
        p.event(0, Event::NoteOn(64, 100));
        block(p);
        // The voice is made while the block renders, after the movements were applied.
        EXPECT_EQ(bend_of(p, 64), 0.0);
        const double A = c.amount / 127.0;
        // 45 blocks cover 0.96 s, past the end of the bend at 0.75 s and of the growth at 0.8 s,
        // so the settled part is checked too.
        for (int j = 1; j <= 45; ++j) {
            block(p);
            const double o = j * 1024 / RATE;
            double expected = 0;
            // All values are cents. bend waits 0.25 s, then rises for 0.5 s to 200 at full amount,
            // passing 100 at 0.5 s. Both vibratos swing from the struck pitch up to 52 above it
            // and not below; vibrato fades in over 0.1 s, while vibrato_grow stays still for a
            // third of its time (0.267 s of 0.8 s) and then swells. The slides run in a straight
            // line to 0.
            switch (c.art) {
                case Art::bend: expected = s_curve(std::clamp((o - 0.25) * 2, 0.0, 1.0)) * A * 200; break;
                case Art::vibrato: expected = (1 - std::cos(o * W)) * A * 52 * std::min(o / 0.1, 1.0) * 0.5; break;
                case Art::vibrato_grow:
                    expected = (1 - std::cos(o * W)) *
                               (A * 52 * s_curve(std::clamp((o / grow - 1.0 / 3) / (2.0 / 3), 0.0, 1.0)) * 0.5);
                    break;
                case Art::slide: expected = (1 - std::min(o / std::max(A, 0.03), 1.0)) * (57 - 64) * 100; break;
                default: expected = (1 - std::min(o / 0.12, 1.0)) * -200; break;
            }
            ASSERT_NEAR(bend_of(p, 64), expected, 1e-9) << "block " << j;
            // The note slid from keeps its pitch while it dies away.
            if (j == 1) {
                // Asked at the first block alone, because once the released voice has ended
                // bend_of returns NaN and the comparison fails.
                EXPECT_EQ(bend_of(p, 57), 0.0);
            }
        }
    }
}

TEST(PianoStrings, BendEventsAreSmoothedAndPlainNotesStayUnbent) {
    PianoStrings p = adapter();
    p.event(0, Event::NoteOn(60, 100));
    p.event(0, Event::NoteOn(67, 100));
    block(p);
    block(p);
    EXPECT_EQ(bend_of(p, 60), 0.0);
    p.event(0, Event::Bend(60, -150));
    p.event(0, Event::Bend(61, 300));  // no record for this key: nothing
    // The bend follows its target with a 20 ms time constant, one step per block: c is about
    // 0.656, so a target of -150 gives -98.4 after the first block and -132.2 after the second.
    const double c = 1 - std::exp(-(1024 / RATE) / 0.02);
    double current = 0;
    for (int j = 0; j < 4; ++j) {
        block(p);
        current += (-150 - current) * c;
        EXPECT_NEAR(bend_of(p, 60), current, 1e-9);
        EXPECT_EQ(bend_of(p, 67), 0.0);
    }
    ASSERT_EQ(p.moves().size(), 2u);
    EXPECT_EQ(p.moves()[0].target, -150);
    // Counts from the start of the strike's block: two blocks before the Bend and four after it.
    EXPECT_EQ(p.moves()[0].elapsed, 6u * 1024);
}

TEST(PianoStrings, TimedReleasesLandOnTheirFrameUnlessANoteOffCameFirst) {
    PianoStrings p = adapter();
    p.event(0, Event::Articulation(64, 127, Art::palm_mute, 0));
    p.event(100, Event::NoteOn(64, 100));
    for (int b = 0; b < 5; ++b) block(p);
    ASSERT_EQ(p.releases().size(), 1u);
    EXPECT_EQ(p.releases()[0].frames, 100u + 5760 - 5 * 1024);
    // Exactly the remaining 740 frames: the count reaches 0, but the release belongs to the first
    // frame after this piece, so the key is still held.
    block(p, 740);
    EXPECT_EQ(held(p, 64), 1u);
    EXPECT_EQ(p.releases()[0].frames, 0u);
    block(p, 64);  // due at this piece's first frame
    EXPECT_TRUE(p.releases().empty());
    EXPECT_EQ(held(p, 64), 0u);

    // A note off cancels the release, so the key struck again stays held.
    p.event(0, Event::Articulation(64, 127, Art::dead, 0));
    p.event(0, Event::NoteOn(64, 100));
    p.event(10, Event::NoteOff(64));
    p.event(20, Event::NoteOn(64, 100));
    // 4096 frames run well past the 1440 after which the dead note's release would have lifted the
    // second strike.
    for (int b = 0; b < 4; ++b) block(p);
    EXPECT_TRUE(p.releases().empty());
    EXPECT_EQ(held(p, 64), 1u);
}

// The bare engine has the same seed and gets the same strikes and block lengths as the adapter, so
// the samples must agree exactly. From b = 4 on, 300-frame pieces replace full blocks, which
// covers both rendering paths.
TEST(PianoStrings, UnityGainPassesTheEngineOutputAndAGainScalesIt) {
    for (const float gain : {1.0f, 0.5f}) {
        PianoStrings p = adapter({.gain = gain});
        SynthEngine bare = synth();
        std::vector<float> l(1024), r(1024);
        for (int b = 0; b < 6; ++b) {
            if (b == 0 || b == 3) {
                p.event(17, Event::NoteOn(48 + b, 110));
                bare.event(17, Word::note_on(static_cast<std::uint8_t>(48 + b), 110));
            }
            const bool piece = b >= 4;
            const std::size_t n = piece ? 300 : 1024;
            const auto got = block(p, n);
            bare.run(l, r, n, piece);
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(got[i], l[i] * gain) << b << " " << i;
                ASSERT_EQ(got[n + i], r[i] * gain) << b << " " << i;
            }
        }
        EXPECT_EQ(p.active_voices(), 2u);
    }
}

TEST(PianoStrings, InterfaceAnswers) {
    PianoStrings p = adapter();
    EXPECT_TRUE(p.idle());
    EXPECT_TRUE(p.pieces());
    EXPECT_FALSE(p.take_room().has_value());
    EXPECT_EQ(p.layers(), nullptr);
    EXPECT_EQ(p.notes_ahead(), 0u);
    p.event_on(3, 9, Event::NoteOn(60, 100));
    EXPECT_EQ(queued(p), (Queued{{3, Word::note_on(60, 100)}}));
    block(p);
    EXPECT_EQ(p.active_voices(), 1u);
    EXPECT_FALSE(p.idle());
    EXPECT_EQ(p.take_parts(), korvane_core::stream::StageCosts{});
    EXPECT_EQ(p.last_piece(), korvane_core::stream::StageCosts{});
}

TEST(PianoStrings, AnnouncedNotesSoundTheSameAndOnlyTheKeyboardIsAnnounced) {
    // Plays the same eight notes with or without announcements. Preparing a note ahead must not
    // change a single sample, and announcing 20 or 109 must have no effect on the sound.
    const auto play = [](bool announce) {
        PianoStrings p = adapter();
        std::vector<float> out;
        for (int b = 0; b < 8; ++b) {
            const auto key = static_cast<std::uint8_t>(48 + 5 * b);
            if (announce) {
                p.prefetch(key, 100);
                p.prefetch(20, 100);
                p.prefetch(109, 100);
            }
            p.event(static_cast<std::size_t>(100 * b), Event::NoteOn(key, 100));
            const auto got = block(p);
            out.insert(out.end(), got.begin(), got.end());
        }
        return out;
    };
    EXPECT_EQ(play(true), play(false));
    // The workers start with the adapter (never on the sound thread); what lies off the keyboard
    // and the pedals is not announced to them.
    PianoStrings p = adapter();
    ASSERT_NE(p.synth().ahead(), nullptr);
    p.prefetch(20, 100);
    p.prefetch(109, 100);
    p.prefetch_on(3, 0, 64);
    EXPECT_EQ(p.synth().ahead()->announced(), 0u);
    p.prefetch(60, 100);
    EXPECT_EQ(p.synth().ahead()->announced(), 1u);
}

TEST(PianoStrings, TheWholeChainAllocatesNothingBetweenStrikes) {
    korvane_core::params::Params knobs;
    knobs.values[*korvane_core::params::Params::index("amp_on")] = 1;
    auto amp = orvik::Amp::make([&knobs](std::string_view name) { return knobs.get(name); }, RATE);
    ASSERT_TRUE(amp.has_value());
    PianoStrings p = adapter({.amp = std::move(amp),
                              .eq = korvane_core::eq::Eq::from_targets({3, 0, -2, 0, 0, 4, 0, 0}, RATE),
                              .gain = 0.7f,
                              .open_notes = {40, 45}});
    ASSERT_TRUE(p.has_amp());
    ASSERT_TRUE(p.has_eq());
    p.event(0, Event::Articulation(64, 127, Art::palm_mute, 0));
    p.event(0, Event::NoteOn(64, 100));
    p.event(0, Event::Articulation(52, 100, Art::vibrato, 0));
    p.event(0, Event::NoteOn(52, 100));
    p.event(0, Event::NoteOn(69, 100));
    std::vector<float> l(1024), r(1024);
    p.process(l, r);

    korvane_test::CountAllocations count;
    for (int b = 0; b < 12; ++b) {
        p.event(5, Event::Bend(69, static_cast<std::int16_t>(20 * b)));
        // Twelve requests for keys that are not struck pile up here, so the request list must take
        // them without growing its storage.
        p.event(6, Event::Articulation(static_cast<std::uint8_t>(70 + b), 100, Art::slide, 0));
        p.event(7, Event::Sustain(b % 2 == 0 ? 100 : 0));
        p.event(8, Event::Level(-3));
        p.event(9, Event::StrumOff());
        if (b == 8) p.event(10, Event::NoteOff(52));
        // Mixes 1024-frame blocks with 256-frame pieces. Counting the block rendered before the
        // loop, 5632 frames have passed when b = 9 starts, so the palm mute's release at frame
        // 5760 falls inside that block.
        if (b % 3 == 0) p.process(l, r);
        else p.process_piece(std::span(l).first(256), std::span(r).first(256));
    }
    EXPECT_EQ(count.tally(), korvane_test::Tally{});
    EXPECT_EQ(held(p, 64), 0u);  // the palm mute's release came due among the counted blocks
}

}  // namespace
