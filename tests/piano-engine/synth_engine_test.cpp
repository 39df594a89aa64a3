/*
 * Exercises a whole synth engine from outside: how knobs, sampling rate and quality decide which
 * stages are built, and how queued events and rendered blocks behave. A helper supplies Draft
 * quality, 48000 Hz and seed 1, so a case names only what it changes. The build tests read the
 * finished stages through accessors. The run tests follow one cycle: event() queues an event at a
 * sample offset, then run() renders into two buffers the caller owns and empties the queue, unless
 * the piece has no samples.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "piano_engine/stream/synth/engine.hpp"
#include "support/alloc_counter.hpp"
#include "support/piano_knobs.hpp"

using namespace piano_engine;
using stream::synth::SynthEngine;
using render::QualityLevel;

namespace {


SynthEngine engine(std::initializer_list<std::pair<std::string_view, double>> set = {}, double rate = 48000,
                   QualityLevel q = QualityLevel::Draft, std::uint64_t seed = 1) {
    return SynthEngine::new_with(korvane_test::piano_knobs(set), rate, q, seed, std::nullopt);
}

// The equaliser's cascade in dB at f.
double eq_db(const SynthEngine& e, double f) {
    // Sections in series multiply their power gains, so the product is taken first and turned into
    // decibels once; 10 rather than 20 goes with the logarithm because these are powers.
    double p = 1;
    for (const auto& s : e.equaliser()->sections()) p *= s.power_at(f, e.rate());
    return 10 * std::log10(p);
}

double section_db(const SynthEngine& e, std::size_t i, double f) {
    return 10 * std::log10(e.equaliser()->sections().at(i).power_at(f, e.rate()));
}

}  // namespace

TEST(SynthEngineBuild, EveryQualityAndRateBuilds) {
    for (QualityLevel q : {QualityLevel::Draft, QualityLevel::Regular, QualityLevel::Final})
        for (double rate : {44100.0, 48000.0, 96000.0}) {
            const SynthEngine e = engine({}, rate, q);
            EXPECT_EQ(e.rate(), rate);
            EXPECT_TRUE(e.idle());
            // Defaults ask for the regulation stage; only Final builds it.
            EXPECT_EQ(e.body_response().has_value(), q == QualityLevel::Final);
            const auto l = e.limits();
            EXPECT_EQ(l.partials, q == QualityLevel::Final ? 160u : 24u);
            EXPECT_EQ(l.strings, q == QualityLevel::Final ? 3u : 2u);
            EXPECT_EQ(l.detailed, q != QualityLevel::Draft);
        }
}

// The model must carry the result of the second pass: with tone at 1, hardness is 0.75 after one
// pass and 1.0 after two, and the engine's model has to show 1.0.
TEST(SynthEngineBuild, KnobsAreResolvedOnceForTheChainAndTwiceForTheModel) {
    const auto p = korvane_test::piano_knobs({{"tone", 1}});
    const auto r = stream::synth::resolve_knobs(p);
    EXPECT_DOUBLE_EQ(r.once.get("hardness"), 0.75);
    EXPECT_NEAR(r.once.get("hf_sustain"), 2.4623, 1e-4);
    EXPECT_DOUBLE_EQ(r.twice.get("hardness"), 1.0);
    EXPECT_DOUBLE_EQ(r.twice.get("hf_sustain"), 4.0);
    const SynthEngine e = SynthEngine::new_with(p, 48000, QualityLevel::Draft, 1, std::nullopt);
    EXPECT_DOUBLE_EQ(e.model()->global("hardness"), 1.0);
    EXPECT_DOUBLE_EQ(e.model()->global("hf_sustain"), 4.0);
}

TEST(SynthEngineBuild, NoteTimeSettings) {
    const SynthEngine plain = engine();
    EXPECT_FLOAT_EQ(plain.output_gain(), 0.08f);
    EXPECT_EQ(plain.settings().dynamics_on, 0u);
    EXPECT_EQ(plain.settings().velocity_gains, (std::array<float, 128>{}));
    EXPECT_FLOAT_EQ(plain.settings().release_floor, std::pow(10.0f, -34.0f / 20));
    // At a cutoff of -90 the floor is exactly 0, not the small 10^(-90/20) that the formula above
    // would give.
    EXPECT_EQ(engine({{"release_cutoff", -90}}).settings().release_floor, 0.0f);
    // Both knobs are in decibels and add up: -6 + 2 = -4 dB, a factor of 10^(-4/20) = 10^-0.2,
    // about 0.631, on the plain gain of 0.08.
    EXPECT_FLOAT_EQ(engine({{"gain", -6}, {"space_level", 2}}).output_gain(), static_cast<float>(0.08 * std::pow(10, -0.2)));
    EXPECT_FLOAT_EQ(plain.body_high_pass().b0, regulate::HighPass::at(48000).b0);
}

TEST(SynthEngineBuild, RoomOnlyWithReverbAndItsHoldCoversTheQuietWindow) {
    EXPECT_EQ(engine({{"reverb_amount", 0}}).room(), nullptr);
    for (double rate : {44100.0, 96000.0}) {
        const SynthEngine e = engine({{"reverb_amount", 0.5}}, rate);
        ASSERT_NE(e.room(), nullptr);
        // The quiet window is 0.2 seconds whatever the rate: 8820 samples at 44100 Hz and 19200 at
        // 96000 Hz.
        EXPECT_EQ(e.room()->quiet_need(), static_cast<std::size_t>(0.2 * rate));
        EXPECT_GE(e.room()->silent_need(), e.room()->quiet_need());
        EXPECT_FLOAT_EQ(e.room()->wet(), 0.4f);
    }
}

TEST(SynthEngineBuild, EqualiserMeetsItsKnobs) {
    EXPECT_FALSE(engine().equaliser().has_value());
    const SynthEngine e = engine({{"eq_1k", 6}});
    ASSERT_TRUE(e.equaliser().has_value());
    ASSERT_EQ(e.equaliser()->sections().size(), 8u);
    // The knob promises the gain of the whole cascade, not of one section. The neighbours are
    // pulled down to about -2.7 dB at their own centres and their skirts reach 1 kHz, so the 1k
    // section has to work at about 7.9 dB for the sum to come out at 6.
    EXPECT_NEAR(eq_db(e, 1000), 6.0, 0.01);
    EXPECT_NEAR(section_db(e, 4, 1000), 7.9, 0.1);  // working gain of the 1k peak
    EXPECT_NEAR(section_db(e, 3, 500), -2.7, 0.1);
    EXPECT_NEAR(section_db(e, 5, 2000), -2.7, 0.1);

    // Neighbouring knobs at opposite extremes fight each other through their skirts, which drives
    // the working gains far past the 12 dB asked for. The six inner sections must stay within 24
    // dB, and at least two must reach that limit, or the case would not exercise it.
    const SynthEngine alt = engine({{"eq_63", 12}, {"eq_125", -12}, {"eq_250", 12}, {"eq_500", -12},
                                    {"eq_1k", 12}, {"eq_2k", -12}, {"eq_4k", 12}, {"eq_8k", -12}});
    int at_limit = 0;
    for (std::size_t i = 1; i < 7; ++i) {
        const double g = section_db(alt, i, korvane_core::eq::bands[i].frequency);
        EXPECT_LE(std::fabs(g), 24.0 + 1e-9);
        if (std::fabs(g) > 24.0 - 1e-6) ++at_limit;
    }
    EXPECT_GE(at_limit, 2);

    // At this rate 8 kHz lies exactly on half the sampling rate, so the knob's 6 dB is checked at
    // 7200 Hz, nine tenths of the way there.
    const SynthEngine low_rate = engine({{"eq_8k", 6}}, 16000);
    EXPECT_NEAR(eq_db(low_rate, 7200), 6.0, 0.01);
}

TEST(SynthEngineBuild, MicrophoneStageFollowsTheKnobs) {
    EXPECT_FALSE(engine().microphones().has_value());
    // The side knob alone does not bring the stage into being.
    EXPECT_FALSE(engine({{"mic_side", 0.5}}).microphones().has_value());
    const SynthEngine two = engine({{"mic_inside", 1}});
    ASSERT_TRUE(two.microphones().has_value());
    EXPECT_EQ(two.microphones()->mics().size(), 2u);
    EXPECT_EQ(two.microphones()->gain(), 0.5f);
}

TEST(SynthEngineRun, SilenceThroughRoomAndMicrophonesIsExactZeros) {
    for (bool pieces : {false, true}) {
        SynthEngine e = engine({{"reverb_amount", 0.6}, {"mic_inside", 1}, {"mic_ambient", 0.5}, {"presence", 2},
                                {"eq_250", 3}});
        EXPECT_TRUE(e.idle());
        // Filled with 7 so that the zeros expected below can only come from run() overwriting the
        // buffers, and so that samples beyond a short piece can be seen to survive.
        std::vector<float> l(1024, 7.0f), r(1024, 7.0f);
        for (int b = 0; b < 4; ++b) {
            // A pedal event gives each block something to process without starting a voice, so the
            // engine must still call itself idle at the end.
            e.event(3, midi::EventKind::sustain(127));
            e.run(l, r, pieces ? 300 : 1024, pieces);
        }
        const std::size_t n = pieces ? 300 : 1024;
        EXPECT_EQ(std::vector<float>(l.begin(), l.begin() + n), std::vector<float>(n, 0.0f));
        EXPECT_EQ(std::vector<float>(r.begin(), r.begin() + n), std::vector<float>(n, 0.0f));
        if (pieces) {
            EXPECT_EQ(l[n], 7.0f);  // past the piece: untouched
        }
        EXPECT_TRUE(e.idle());
    }
}

TEST(SynthEngineRun, QueueClampsKeepsEmptyPiecesAndEmptiesAfterABlock) {
    SynthEngine e = engine();
    // Offset 5000 lies outside a block of 1024 samples and is clamped to the last one, 1023. The
    // note-off queued next has the earlier offset 10, yet the queue still holds the note-on first.
    e.event(5000, midi::EventKind::note_on(60, 90));
    e.event(10, midi::EventKind::note_off(60));
    ASSERT_EQ(e.queued().size(), 2u);
    EXPECT_EQ(e.queued()[0].first, 1023u);
    EXPECT_EQ(e.queued()[0].second, midi::EventKind::note_on(60, 90));
    std::vector<float> l(1024), r(1024);
    // A piece of no samples must not consume events, or a strike queued before it would be lost.
    e.run(l, r, 0, true);
    EXPECT_EQ(e.queued().size(), 2u);
    // One real piece empties the queue, even of the event at offset 1023, which lies beyond these
    // 128 samples.
    e.run(l, r, 128, true);
    EXPECT_TRUE(e.queued().empty());
}

TEST(SynthEngineRun, BlocksAndPiecesAllocateNothing) {
    const auto counted = [](bool pieces, std::initializer_list<std::size_t> sizes) {
        SynthEngine e = engine({{"reverb_amount", 0.5}, {"mic_ambient", 1}, {"eq_2k", -4}});
        std::vector<float> l(1024), r(1024);
        e.run(l, r, 1024, pieces);  // first touches outside the count
        korvane_test::CountAllocations count;
        for (int round = 0; round < 3; ++round)
            for (std::size_t n : sizes) {
                e.event(n / 2, midi::EventKind::soft(100));
                // Offset n is one past the end of the piece, so the late-event path is counted
                // too; for n = 1024 it is clamped to 1023.
                e.event(n, midi::EventKind::sustain(64));
                e.run(l, r, n, pieces);
            }
        return count.tally();
    };
    EXPECT_EQ(counted(false, {1024}), korvane_test::Tally{});
    EXPECT_EQ(counted(true, {1, 37, 128, 1000, 1024}), korvane_test::Tally{});
}

TEST(SynthEngineEvent, WordsCarryTheirBytes) {
    // A strike of velocity 0 keeps the note-on tag here; it is not turned into a note-off.
    const auto on = midi::EventKind::note_on(64, 0);
    EXPECT_EQ(on.tag(), 0);
    EXPECT_EQ(on.key(), 64);
    EXPECT_EQ(on.velocity(), 0);
    // The value sits in the second byte, 127 being 0x7F, above a low byte of 4.
    EXPECT_EQ(midi::EventKind::soft(127).word(), 0x7F04u);
    EXPECT_EQ(midi::EventKind::level(-6.5f).level_db(), -6.5f);
    EXPECT_EQ(midi::EventKind::level(-6.5f).tag(), 5);
}

// One client striking one key far faster than any hand: the queue keeps a block's worth of
// events, and past the reserved voices a strike takes the place of a released one, so the voices
// never outgrow their reserve.
TEST(SynthEngineFlood, StrikesPastTheReserveTakeAReleasedVoicesPlace) {
    SynthEngine e = engine();
    std::vector<float> left(1024), right(1024);
    std::size_t most = 0;
    for (int block = 0; block < 2; ++block) {
        // 1400 events are offered per block against the 1024 the queue holds, so the surplus is
        // dropped instead of growing the queue.
        for (int i = 0; i < 700; ++i) {
            e.event(0, midi::EventKind::note_on(60, 100));
            e.event(0, midi::EventKind::note_off(60));
        }
        EXPECT_EQ(e.queued().size(), 1024u);
        e.run(left, right, 1024, false);
        most = std::max(most, e.voices().size());
    }
    // Exactly 256 shows both halves of the rule: the flood does fill the reserve, and it never
    // leaves more voices than that after a block.
    EXPECT_EQ(most, 256u);
    EXPECT_TRUE(std::ranges::all_of(left, [](float x) { return std::isfinite(x); }));
}
