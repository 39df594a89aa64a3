/*
 * Drives a string engine through direct noise calls or timed note events, then checks the voices
 * and pending noise bursts it leaves behind. Expected voices come from the same pluck setup the
 * engine is given, so most comparisons are exact rather than within a tolerance. That needs
 * matching knobs, key, velocity and string, pluck variation switched off, and the expected voice
 * rendered for as many frames as the engine has processed. Audio output is thrown away; only voice
 * state and ring contents are examined.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <numbers>
#include <string_view>
#include <utility>
#include <vector>

#include "korvane_base/splitmix.hpp"
#include "korvane_core/midi/art.hpp"
#include "korvane_core/params/params.hpp"
#include "korvane_core/pluck/setup.hpp"
#include "korvane_core/stream/strings/engine.hpp"
#include "korvane_core/stream/strings/pickup_shaper.hpp"
#include "korvane_core/stream/strings/release.hpp"
#include "support/knobs.hpp"

using namespace korvane_core;
using korvane_core::midi::Art;
using korvane_core::midi::EventKind;
using korvane_core::stream::BLOCK_FRAMES;
using korvane_core::stream::strings::StringEngine;
using korvane_core::stream::strings::Voice;

namespace {

// The literal sample counts below depend on this rate: 0.1 s is 4800 samples and 0.21 s is 10080.
// Changing it means reworking them.
constexpr double kRate = 48000.0;

using korvane_test::knob_set;

// Advances the engine by one full block and drops the sound. Events queued beforehand take effect
// here, so tests look at the voices only after this call.
void block(StringEngine& e) {
    std::vector<float> left(BLOCK_FRAMES), right(BLOCK_FRAMES);
    e.process(left, right);
}

std::size_t incidental(const StringEngine& e) {
    return static_cast<std::size_t>(std::ranges::count_if(e.voices(), [](const Voice& v) { return v.incidental; }));
}

// The samples a ring holds from `from` to its end.
std::vector<double> burst(const stream::strings::BurstRing& ring, std::uint64_t from) {
    // `end()` is exclusive, and reading by `peek` leaves the ring as it was, so a burst can be
    // inspected before it is played. A `from` at or past the end gives an empty vector.
    std::vector<double> out;
    for (std::uint64_t t = from; t < ring.end(); ++t) out.push_back(ring.peek(t));
    return out;
}

// The voice a pluck of these options makes, built the way a new note builds its voice.
Voice expected_voice(const params::Params& knobs, std::uint8_t key, std::uint8_t velocity, std::size_t string,
                     const pluck::PluckOptions& options) {
    const pluck::Setup setup(knobs.values);
    return Voice(key, string, setup.pluck_with(key, velocity, string, kRate, options));
}

void expect_same_oscillators(const Voice& got, const Voice& want, const char* what) {
    // Guards the indexing below. A failed ASSERT leaves only this helper, so the calling test
    // carries on with its next case.
    ASSERT_EQ(got.oscs.size(), want.oscs.size()) << what;
    for (std::size_t i = 0; i < got.oscs.size(); ++i) {
        EXPECT_EQ(got.oscs[i].freq, want.oscs[i].freq) << what << " " << i;
        EXPECT_EQ(got.oscs[i].re, want.oscs[i].re) << what << " " << i;
        EXPECT_EQ(got.oscs[i].decay, want.oscs[i].decay) << what << " " << i;
    }
}

}  // namespace

// ----------------------------------------------------------------------------------- the noises

TEST(StringNoises, ClicksSqueaksAndTicks) {
    StringEngine quiet(knob_set({{"finger_noise", 0}}), kRate, 7);
    quiet.squeak(0, 0, 5, 0.2, true);
    quiet.tick(0, 100, 1.0);
    EXPECT_EQ(quiet.string_bursts().end(), 0u) << "no squeak without finger noise";
    EXPECT_TRUE(quiet.voices().empty()) << "no tick without finger noise";
    quiet.click(0.5, 0.01, false);
    // A click has trunc(d × rate) + 1 samples from its note's sample.
    EXPECT_EQ(quiet.string_bursts().end(), 481u) << "clicks still sound";
    EXPECT_FALSE(quiet.idle()) << "a pending burst keeps the engine busy";

    StringEngine e(knob_set(), kRate, 7);
    // The number of wound strings, also the index of the first plain one. The two asserts make
    // string 0 wound and `wound` itself a valid plain string, which the squeak checks rely on.
    const auto wound = pluck::Setup(knob_set().values).strings.wound;
    ASSERT_GT(wound, 0u);
    ASSERT_LT(wound, 6u);
    e.squeak(wound, 0, 5, 0.2, true);
    e.squeak(0, 5, 5, 0.2, true);
    EXPECT_EQ(e.string_bursts().end(), 0u) << "a plain string, or no motion, makes no squeak";
    // Both ends at the nut: a burst of the motion's length, silent.
    e.squeak(0, -2, 0, 0.1, true);
    // The motion from -2 to 0 has different ends, so it is not dropped like the 5 to 5 case above.
    // It still writes 0.1 s × 48000 = 4800 samples, all of them zero.
    const auto still = burst(e.string_bursts(), 0);
    EXPECT_EQ(still.size(), 4800u);
    EXPECT_TRUE(std::ranges::all_of(still, [](double x) { return x == 0.0; }));

    // A hand shift sounds only the second half of its motion.
    StringEngine half(knob_set(), kRate, 7), whole(knob_set(), kRate, 7);
    half.squeak(0, 2, 9, 0.21, false);
    whole.squeak(0, 2, 9, 0.21, true);
    // The half squeak starts at the ring's beginning, with no gap for the unheard first half: 0.21
    // s is 10080 samples, of which 5040 are written.
    EXPECT_EQ(half.string_bursts().end(), 10080u - 5040u);
    EXPECT_EQ(whole.string_bursts().end(), 10080u);
    const auto loud = [](const std::vector<double>& x) {
        return std::ranges::any_of(x, [](double v) { return std::abs(v) > 1e-6; });
    };
    EXPECT_TRUE(loud(burst(half.string_bursts(), 0)));
    EXPECT_TRUE(loud(burst(whole.string_bursts(), 0)));
}

TEST(StringNoises, TicksShareTheirLevelAndFollowTheReleasedNote) {
    const auto knobs = knob_set();
    StringEngine one(knobs, kRate, 7), three(knobs, kRate, 7);
    one.tick(2, 90, 1.0);
    // The last tick falls on string 2 with velocity 90, like the lone one, so the two differ only
    // in how the level is shared. That is why index 2 is compared below.
    for (std::size_t s : {0, 1, 2}) three.tick(s, 90, 1.0);
    ASSERT_EQ(three.voices().size(), 3u);
    for (const auto& v : three.voices()) {
        EXPECT_TRUE(v.released);
        EXPECT_TRUE(v.incidental);
    }
    // Three fingers lifted at once: each tick a third of a lone one.
    EXPECT_NEAR(three.voices()[2].level_ref, one.voices()[0].level_ref / 3.0, 1e-12 * one.voices()[0].level_ref);
    EXPECT_NEAR(three.voices()[2].oscs[0].re, one.voices()[0].oscs[0].re / 3.0, 1e-15);

    // The level offset: 20 log10(finger_noise) − 7 dB at most, the released note's level below it.
    struct Case {
        double ratio, offset_db;
    };
    // With 0.5 as the finger noise the cap is about -13.02 dB, and the lower of cap and released
    // level wins. A ratio of 0.3 is -10.5 dB, so the cap holds; 0.01 is -40 dB and passes below
    // it; 0 has no logarithm and is floored at -120 dB.
    const double cap = 20.0 * std::log10(0.5) - 7.0;
    for (const auto& c : {Case{1.0, cap}, Case{0.3, cap}, Case{0.01, -40.0}, Case{0.0, -120.0}}) {
        StringEngine e(knobs, kRate, 7);
        e.tick(2, 90, c.ratio);
        pluck::PluckOptions options;
        options.touch_width = 3.0;
        options.level_db = c.offset_db;
        options.extra_decay = 172.675;
        // Key 50 is the open note of string 2: a tick sounds the open string, at the velocity
        // passed to it.
        const auto want = expected_voice(knobs, 50, 90, 2, options);
        expect_same_oscillators(e.voices()[0], want, "tick");
    }
}

TEST(StringNoises, LiftingFingersReleasesPedalHeldFrettedNotesAndTicksEach) {
    StringEngine e(knob_set({{"let_ring_lift", 1}}), kRate, 7);
    // The pedal must be down before the note-offs, otherwise they would release the chord and
    // leave nothing for the lifted fingers to release.
    e.event(0, EventKind::Sustain(127));
    // Three fretted notes (keys 42, 47, 52 on strings 0, 1, 2) and an open one.
    for (std::uint8_t k : {42, 47, 52, 55}) e.event(0, EventKind::NoteOn(k, 100));
    block(e);
    for (std::uint8_t k : {42, 47, 52, 55}) e.event(0, EventKind::NoteOff(k));
    for (int i = 0; i < 3; ++i) block(e);  // well past the chord's 50 ms
    ASSERT_EQ(e.voices().size(), 4u);
    // The next chord's second note lifts the fingers of the last one.
    e.event(0, EventKind::NoteOn(64, 100));
    e.event(10, EventKind::NoteOn(59, 100));
    block(e);
    std::size_t released = 0;
    for (const auto& v : e.voices())
        if (!v.incidental && v.released) ++released;
    EXPECT_EQ(released, 3u) << "the open string rings on";
    EXPECT_EQ(incidental(e), 3u);
}

TEST(StringNoises, PickupShapingWithoutAPickupOnlyFadesIn) {
    for (const auto& knobs : {knob_set({{"pickup_mix", 0}}), knob_set({{"pickup_mix", 1}, {"pickup_piezo_nf", 1}})}) {
        const pluck::Setup setup(knobs.values);
        stream::strings::PickupShaper shaper(setup, kRate, 20000);
        korvane_base::SplitMix64 rng(3);
        std::vector<double> x(20000);
        for (auto& v : x) v = rng.uniform() - 0.5;
        auto y = x;
        shaper.shape(y);
        for (std::size_t j = 0; j < x.size(); ++j) {
            // A raised cosine over 240 samples, or 5 ms: 0 at the first sample, 0.5 at sample 120,
            // and 1 from sample 240 on.
            const double fade = 0.5 - 0.5 * std::cos(std::numbers::pi * std::min(static_cast<double>(j) / 240.0, 1.0));
            ASSERT_NEAR(y[j], fade * x[j], 1e-12) << j;
        }
    }
    // With the magnetic pickup the sound changes.
    const pluck::Setup setup(knob_set({{"pickup_mix", 1}}).values);
    stream::strings::PickupShaper shaper(setup, kRate, 4000);
    std::vector<double> y(4000, 0.0);
    // The impulse sits well past the 240-sample fade, so a changed value at 1000 is due to the
    // pickup. A nonzero value ten samples later shows that the response also spreads in time.
    y[1000] = 1.0;
    shaper.shape(y);
    EXPECT_NE(y[1000], 1.0);
    EXPECT_NE(y[1010], 0.0);
    // Both values equal the smallest power of two that is at least twice the length: 2 × 4097 =
    // 8194 goes up to 16384, while 2 × 4096 is exactly 8192.
    EXPECT_EQ(stream::strings::PickupShaper::frame_for(4097), 16384u);
    EXPECT_EQ(stream::strings::PickupShaper::frame_for(4096), 8192u);
}

// ---------------------------------------------------------------------------------- note start

TEST(StringNoteStart, PluckOptionsByArticulation) {
    // Variation off makes repeated plucks identical, which the exact comparisons need; finger
    // noise off keeps ticks from adding voices to the single one expected.
    const auto knobs = knob_set({{"pluck_vary", 0}, {"finger_noise", 0}});
    struct Case {
        Art::Code art;
        std::uint8_t extra;
        pluck::PluckOptions options;
    };
    // The palm mute's extra byte, scaled to 0..1. For 64 it is about 0.504, giving a level of
    // -1.51 dB, a touch width of 2.01 and a first palm value of 150 × 2^(-12/127), about 140.5.
    const double m = 64.0 / 127.0;
    pluck::PluckOptions palm;
    palm.level_db = -3.0 * m;
    palm.touch_width = 1.0 + 2.0 * m;
    palm.palm = pluck::PalmMute{150.0 * std::exp2(2.0 * (m - 70.0 / 127.0)), 0.02 + 0.02 * m, 0.05};
    pluck::PluckOptions dead;
    dead.level_db = -12.0;
    dead.touch_width = 6.0;
    dead.extra_decay = 230.2333;
    pluck::PluckOptions slap;
    slap.level_db = 4.0;
    slap.touch_width = 0.25;
    slap.pluck_point = 0.3;
    slap.twin = pluck::TwinOverride{0.5, 10.0};
    slap.boost = 3.0;
    pluck::PluckOptions pop;
    pop.level_db = 5.0;
    pop.touch_width = 0.2;
    pop.pluck_point = 0.24;
    pop.twin = pluck::TwinOverride{0.6, 14.0};
    pop.boost = 4.0;
    for (const auto& c : {Case{Art::pluck, 0, {}}, Case{Art::palm_mute, 64, palm}, Case{Art::dead, 0, dead},
                          Case{Art::slap, 0, slap}, Case{Art::pop, 0, pop}, Case{Art::bend, 0, {}}}) {
        StringEngine e(knobs, kRate, 7);
        // The articulation goes in ahead of the note-on for the same key and sample, so that it is
        // in place when the note starts.
        e.event(0, EventKind::Articulation(52, c.extra, c.art, 0));
        e.event(0, EventKind::NoteOn(52, 100));
        block(e);
        ASSERT_EQ(e.voices().size(), 1u);
        // The voice has rendered one block: compare with a voice built and rendered alike.
        Voice want = expected_voice(knobs, 52, 100, 2, c.options);
        // Damping and bend target live on the voice and not in the pluck options, so they are set
        // by hand, and before rendering so that they act on the same block. For the palm mute this
        // comes to about 2.94.
        want.upper_damping = c.art == Art::palm_mute ? m * 4.6 * 127.0 / 100.0 : 0.0;
        if (c.art == Art::bend) {
            want.bend_target = 0.0;
        }
        std::vector<double> sink(BLOCK_FRAMES, 0.0);
        want.render_whole(sink, kRate);
        const Voice& got = e.voices()[0];
        ASSERT_EQ(got.oscs.size(), want.oscs.size()) << int(c.art);
        for (std::size_t i = 0; i < got.oscs.size(); ++i) {
            EXPECT_EQ(got.oscs[i].re, want.oscs[i].re) << int(c.art) << " " << i;
            EXPECT_EQ(got.oscs[i].im, want.oscs[i].im) << int(c.art) << " " << i;
        }
    }
}

TEST(StringNoteStart, NaturalHarmonicsSoundAtTheirNodes) {
    const auto knobs = knob_set({{"pluck_vary", 0}, {"finger_noise", 0}});
    struct Case {
        std::uint8_t key;
        std::size_t string;
        std::uint64_t harmonic;  // 1: no node, a plain pluck
    };
    // Standard tuning 40 45 50 55 59 64: 57 is string 1's octave, 64 its twelfth (no open string
    // lies an octave below 64), 41 has no node.
    for (const auto& c : {Case{57, 1, 2}, Case{64, 1, 3}, Case{41, 0, 1}}) {
        StringEngine e(knobs, kRate, 7);
        e.event(0, EventKind::Articulation(c.key, 0, Art::harmonic, 0));
        e.event(0, EventKind::NoteOn(c.key, 100));
        block(e);
        ASSERT_EQ(e.voices().size(), 1u);
        EXPECT_EQ(e.voices()[0].string, c.string) << int(c.key);
        pluck::PluckOptions options;
        if (c.harmonic > 1) {
            options.harmonic = c.harmonic;
            options.key_override = 45;
        }
        Voice want = expected_voice(knobs, c.key, 100, c.string, options);
        std::vector<double> sink(BLOCK_FRAMES, 0.0);
        want.render_whole(sink, kRate);
        EXPECT_EQ(e.voices()[0].oscs.size(), want.oscs.size()) << int(c.key);
        EXPECT_EQ(e.voices()[0].oscs[0].freq, want.oscs[0].freq) << int(c.key);
        // A harmonic sounds the open string under a light touch, so it does not count as fretted;
        // 41 falls back to an ordinary note at fret 1 of string 0.
        EXPECT_EQ(e.voices()[0].fretted, c.harmonic == 1 && c.key > 40) << int(c.key);
        // The finger leaving the node clicks (no rattle at the default −80 dB).
        EXPECT_EQ(e.string_bursts().end() > 0, c.harmonic > 1) << int(c.key);
    }
}

TEST(StringNoteStart, PluckVariationOnlyWhenAsked) {
    for (double vary : {0.0, 0.5}) {
        StringEngine e(knob_set({{"pluck_vary", vary}, {"finger_noise", 0}}), kRate, 7);
        for (int i = 0; i < 3; ++i) {
            e.event(static_cast<std::size_t>(100 * i), EventKind::NoteOn(41, 100));  // only string 0 reaches it
        }
        block(e);
        // Striking the same string again does not remove the earlier voices within the block, so
        // all three can be compared.
        ASSERT_EQ(e.voices().size(), 3u);
        const auto start = [](const Voice& v) { return v.level_ref; };
        const bool same = start(e.voices()[0]) == start(e.voices()[1]) && start(e.voices()[1]) == start(e.voices()[2]);
        EXPECT_EQ(same, vary == 0.0) << vary;
        EXPECT_EQ(e.voices()[2].wander, 2.0 * vary);
    }
}

// ------------------------------------------------------------------------------ body and extras

TEST(StringNoteStart, BodyKnockAndStep) {
    const auto knobs = knob_set({{"pluck_vary", 0}, {"finger_noise", 0}, {"body_mix", 1}, {"body_knock", 0.5}, {"body_step", 2}});
    StringEngine e(knobs, kRate, 7);
    std::vector<float> left(128), right(128);
    e.event(100, EventKind::NoteOn(52, 100));
    e.process_piece(left, right);
    const auto pluck = pluck::Setup(knobs.values).pluck_with(52, 100, 2, kRate, {});
    double a = 0.0, p = 0.0;
    for (const auto& x : pluck.partials) {
        // The two body sounds scale differently: the knock by the largest partial's magnitude, the
        // step by the signed sum, in which partials of opposite sign cancel.
        a = std::max(a, std::abs(x.amp));
        p += x.amp;
    }
    const double tau = 0.05 * kRate;
    const auto step = [&](double k) {
        // `k` counts samples from the note. The step rises over 48 samples (1 ms) and decays with
        // a time constant of 2400 samples: at k = 28 the rise is about 0.63 and the decay about
        // 0.99.
        return -2.0 * p * std::exp(-k / tau) * (k < 48.0 ? 0.5 - 0.5 * std::cos(std::numbers::pi * k / 48.0) : 1.0);
    };
    // The knock's two samples ride on the step's first two.
    EXPECT_FLOAT_EQ(e.body_bursts().peek(128), static_cast<float>(step(28)));
    const auto f = [](double x) { return static_cast<double>(static_cast<float>(x)); };
    // The step is cut off after 19200 samples, eight time constants, where the decay is down to
    // about 0.0003.
    EXPECT_EQ(e.body_bursts().end(), 100u + 19200u);
    EXPECT_DOUBLE_EQ(e.body_bursts().peek(100 + 1000), f(step(1000)));

    // The knock alone: its two samples at the note's sample.
    StringEngine knock(knob_set({{"pluck_vary", 0}, {"finger_noise", 0}, {"body_mix", 1}, {"body_knock", 0.5}}), kRate, 7);
    std::vector<float> l(128), r(128);
    // Sample 127 is the last of a 128-frame piece, so the knock is split across the boundary: one
    // sample plays now, the other waits at ring position 128.
    knock.event(127, EventKind::NoteOn(52, 100));
    knock.process_piece(l, r);
    EXPECT_TRUE(knock.body_bursts().pending()) << "its second sample falls in the next piece";
    EXPECT_DOUBLE_EQ(knock.body_bursts().peek(128), f(-40.0 * 0.5 * a));
    knock.process_piece(l, r);
    EXPECT_FALSE(knock.body_bursts().pending());
}

TEST(StringNoteStart, FretRattleOnlyAboveItsThreshold) {
    // -80 is the default; -79 shows that merely leaving the default does not yet make this note
    // rattle.
    for (double rattle : {-80.0, -79.0}) {
        StringEngine e(knob_set({{"finger_noise", 0}, {"rattle", rattle}}), kRate, 7);
        e.event(0, EventKind::NoteOn(52, 100));
        block(e);
        EXPECT_EQ(e.string_bursts().end(), 0u) << rattle;
    }
    StringEngine e(knob_set({{"finger_noise", 0}, {"rattle", -20}, {"rattle_ms", 500}}), kRate, 7);
    e.event(0, EventKind::NoteOn(52, 100));
    // Read the burst before it plays: a rattle of trunc(0.5 s × rate) + 1 samples.
    std::vector<float> l(1), r(1);
    // A piece of one frame starts the note but uses up only sample 0, leaving 24000 of the burst's
    // 24001 samples to read from position 1.
    e.process_piece(l, r);
    const auto x = burst(e.string_bursts(), 1);
    ASSERT_EQ(x.size(), 24000u);
    // Most of its energy lies between 3 and 8 kHz.
    const auto band_energy = [&](double lo, double hi) {
        double sum = 0.0;
        const std::size_t n = 4096;
        for (double f = lo; f < hi; f += 100.0) {
            std::complex<double> z = 0.0;
            for (std::size_t k = 0; k < n; ++k) z += x[k] * std::polar(1.0, -2.0 * std::numbers::pi * f * k / kRate);
            sum += std::norm(z);
        }
        return sum;
    };
    EXPECT_GT(band_energy(3000, 8000), 10.0 * band_energy(100, 1000));
    EXPECT_GT(band_energy(3000, 8000), 3.0 * band_energy(14000, 19000));
}

TEST(StringNoteStart, SympatheticStringsTakeUpSharedPartials) {
    const auto knobs = knob_set({{"pluck_vary", 0}, {"finger_noise", 0}, {"string_sympathy", 2}});
    StringEngine e(knobs, kRate, 7);
    e.event(0, EventKind::NoteOn(45, 90));  // string 1 open
    block(e);
    const pluck::Setup setup(knobs.values);
    const auto note = setup.pluck_with(45, 90, 1, kRate, {});
    std::size_t sympathetic = 0;
    for (std::size_t s = 0; s < 6; ++s) {
        if (s == 1) continue;
        // Every partial of the open string within 1.2 % of one of the note's, at 0.05 × 2 of
        // that partial's size.
        auto open = setup.pluck_with(static_cast<std::uint8_t>(setup.strings.open_notes[s]), 90, s, kRate, {});
        std::vector<pluck::Partial> kept;
        // A kept partial has the open string's own frequency and decay but takes its size from the
        // note. The break stops at the first match, so an open partial is kept at most once even
        // if several of the note's lie close.
        for (const auto& p : open.partials) {
            for (const auto& g : note.partials) {
                if (std::abs(p.freq - g.freq) <= 0.012 * g.freq) {
                    kept.push_back({p.freq, std::abs(g.amp) * 2.0 * 0.05, p.decay});
                    break;
                }
            }
        }
        // A string sharing no partial gets no voice at all, which the total count after the loop
        // confirms.
        if (kept.empty()) continue;
        ++sympathetic;
        open.partials = kept;
        Voice want(static_cast<std::uint8_t>(setup.strings.open_notes[s]), s, open);
        std::vector<double> sink(BLOCK_FRAMES, 0.0);
        want.render_whole(sink, kRate);
        // Searching by string alone is enough, because the played note's own string was skipped
        // above.
        const auto it = std::ranges::find_if(e.voices(), [&](const Voice& v) { return v.string == s; });
        ASSERT_NE(it, e.voices().end()) << s;
        EXPECT_TRUE(it->released && it->incidental && it->sympathetic);
        ASSERT_EQ(it->oscs.size(), want.oscs.size()) << s;
        EXPECT_EQ(it->oscs[0].re, want.oscs[0].re) << s;
        EXPECT_EQ(it->level_ref, want.level_ref) << s;
    }
    // Keeps the loop from passing without having compared anything.
    EXPECT_GE(sympathetic, 3u);
    EXPECT_EQ(e.voices().size(), sympathetic + 1);
    EXPECT_FALSE(e.voices().back().incidental) << "the note itself comes last";

    // The next note damps the earlier sympathetic rings on the strings it rings again.
    e.event(0, EventKind::NoteOn(57, 90));
    block(e);
    for (const auto& v : e.voices()) {
        // Voices started by the second note have rendered just one block and are skipped; the
        // first note's sympathetic voices are older and must be damping by now.
        if (!v.sympathetic || v.age <= BLOCK_FRAMES) continue;
        EXPECT_GE(v.damping, stream::strings::kStopRate) << v.string;
    }
}
