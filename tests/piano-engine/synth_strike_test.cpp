/*
 * Drives the synth engine at 48 kHz and the functions beneath it, checking key and pedal state,
 * string choice, event timing, voice building, levels, damping and release. Engine tests queue
 * events at sample offsets, call run and then read the voices, so an offset counts from the start
 * of the next run. For longer checks, phrase builds a timed list, play cuts it into blocks, and
 * whole recordings are compared sample by sample. Tests of the lower parts build notes, layouts or
 * oscillators by hand and compare them with closed formulas.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <utility>
#include <vector>

#include "korvane_base/simd.hpp"
#include "piano_engine/stream/synth/engine.hpp"
#include "piano_engine/stream/synth/sound/level.hpp"
#include "piano_engine/stream/synth/voices/partials.hpp"
#include "piano_engine/stream/synth/voices/voice.hpp"
#include "support/alloc_counter.hpp"
#include "support/piano_knobs.hpp"

using namespace piano_engine;
using namespace piano_engine::stream::synth;
using midi::EventKind;
using render::QualityLevel;

namespace {


SynthEngine engine(std::initializer_list<std::pair<std::string_view, double>> set = {}, QualityLevel q = QualityLevel::Draft,
                   std::uint64_t seed = 1, std::optional<pluck::PluckSetup> pluck = std::nullopt) {
    return SynthEngine::new_with(korvane_test::piano_knobs(set), 48000, q, seed, std::move(pluck));
}

// Index 0 is the lowest string, so the order of this list fixes the string numbers the tests
// expect: open MIDI 45 is string 1 and open 59 is string 4.
pluck::PluckSetup guitar() {
    return pluck::PluckSetup({40, 45, 50, 55, 59, 64}, std::vector<double>(6, 8e-5), "steel", 0.18, 0.01, std::nullopt);
}

struct Out {
    std::vector<float> left, right;
    bool operator==(const Out&) const = default;
};

// Plays timed events (seconds, event) in whole blocks for `seconds`, then keeps rendering until
// the engine is idle (at most `tail` seconds more).
Out play(SynthEngine& e, const std::vector<std::pair<double, EventKind>>& events, double seconds, double tail,
         bool* went_idle = nullptr) {
    Out out;
    std::vector<float> l(1024), r(1024);
    const auto blocks = static_cast<std::size_t>(seconds * 48000 / 1024);
    std::size_t next = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        // The list must be in time order, because the scan stops at the first event beyond this
        // block. An earlier event behind it would be reached too late, and its unsigned offset
        // would wrap.
        while (next < events.size() && events[next].first * 48000 < double((b + 1) * 1024)) {
            // Offsets count from the block's start: an event at 0.1 s is sample 4800, which falls
            // in block 4 at 4800 - 4096 = 704.
            e.event(static_cast<std::uint64_t>(events[next].first * 48000) - b * 1024, events[next].second);
            ++next;
        }
        e.run(l, r, 1024, false);
        out.left.insert(out.left.end(), l.begin(), l.end());
        out.right.insert(out.right.end(), r.begin(), r.end());
    }
    bool idle = false;
    // Tail blocks are rendered but not kept in the result. With a tail of 0 the loop condition
    // fails before idle is asked, so went_idle receives false.
    for (std::size_t b = 0; b < static_cast<std::size_t>(tail * 48000 / 1024) && !(idle = e.idle()); ++b) e.run(l, r, 1024, false);
    if (went_idle) *went_idle = idle;
    return out;
}

// Scale, chords, half and full sustain, sostenuto, soft pedal and a restruck key.
std::vector<std::pair<double, EventKind>> phrase(std::uint8_t low) {
    std::vector<std::pair<double, EventKind>> p;
    for (int i = 0; i < 6; ++i) {
        p.push_back({0.1 * i, EventKind::note_on(static_cast<std::uint8_t>(low + 2 * i), static_cast<std::uint8_t>(40 + 15 * i))});
        p.push_back({0.1 * i + 0.08, EventKind::note_off(static_cast<std::uint8_t>(low + 2 * i))});
    }
    p.push_back({0.65, EventKind::sustain(64)});
    for (std::uint8_t n : {std::uint8_t(low), std::uint8_t(low + 4), std::uint8_t(low + 7)}) p.push_back({0.7, EventKind::note_on(n, 90)});
    // Pressed while the chord's keys are still down, so that sostenuto catches them before they
    // are let go at 0.9 s. After the releases it would find none of them held.
    p.push_back({0.8, EventKind::sostenuto(127)});
    for (std::uint8_t n : {std::uint8_t(low), std::uint8_t(low + 4), std::uint8_t(low + 7)}) p.push_back({0.9, EventKind::note_off(n)});
    p.push_back({1.0, EventKind::soft(127)});
    p.push_back({1.0, EventKind::sustain(127)});
    p.push_back({1.05, EventKind::note_on(static_cast<std::uint8_t>(low + 12), 70)});
    p.push_back({1.15, EventKind::note_off(static_cast<std::uint8_t>(low + 12))});
    p.push_back({1.2, EventKind::note_on(static_cast<std::uint8_t>(low + 12), 100)});
    p.push_back({1.4, EventKind::note_off(static_cast<std::uint8_t>(low + 12))});
    p.push_back({1.5, EventKind::sostenuto(0)});
    p.push_back({1.5, EventKind::soft(0)});
    p.push_back({1.6, EventKind::sustain(0)});
    return p;
}

double peak(const Out& o) {
    // std::max(m, NaN) keeps m, so a NaN passes unseen here and finite has to be checked as well.
    double m = 0;
    for (float x : o.left) m = std::max(m, double(std::fabs(x)));
    for (float x : o.right) m = std::max(m, double(std::fabs(x)));
    return m;
}

bool finite(const Out& o) {
    for (float x : o.left)
        if (!std::isfinite(x)) return false;
    for (float x : o.right)
        if (!std::isfinite(x)) return false;
    return true;
}

}  // namespace

TEST(SynthStrike, DampingAmountFollowsThePedalCurve) {
    // Damping falls from 1 with the pedal up to 0 at 127, and stays 0 above the MIDI range. The
    // tolerance is 1 percent, with a floor for the entries that expect 0.
    const std::pair<std::uint8_t, double> cases[] = {{0, 1}, {32, 0.1746}, {64, 0.0298}, {100, 0.00335}, {120, 0.00046}, {127, 0}, {200, 0}};
    for (const auto& [p, d] : cases) EXPECT_NEAR(damping_amount(p), d, std::max(d * 0.01, 1e-12)) << int(p);
}

TEST(SynthStrike, KeysAndPedalsKeepTheirState) {
    SynthEngine e = engine();
    std::vector<float> l(1024), r(1024);
    e.event(0, EventKind::note_on(61, 80));
    // A second note-on raises the count of key 61 to 2, so the single note-off below leaves it
    // held. Keys are indexed from MIDI 21: 61 is 40 and 65 is 44.
    e.event(0, EventKind::note_on(61, 80));
    e.event(1, EventKind::note_off(61));
    e.event(2, EventKind::note_on(65, 80));
    e.event(3, EventKind::note_on(10, 80));  // off the keyboard: ignored
    e.event(4, EventKind::sostenuto(100));
    e.event(5, EventKind::note_on(70, 80));
    e.event(6, EventKind::sostenuto(127));  // a second press catches nothing new
    e.run(l, r, 1024, false);
    EXPECT_EQ(e.held()[40], 1u);
    EXPECT_EQ(e.held()[44], 1u);
    for (std::size_t k = 0; k < 88; ++k) EXPECT_EQ(e.sostenuto_latched()[k], (k == 40 || k == 44) ? 1 : 0) << k;
    EXPECT_EQ(e.voices().size(), 4u);
    e.event(0, EventKind::note_off(61));
    e.event(0, EventKind::note_off(61));
    // A value as low as 10 counts as pedal up and clears the latches, including that of key 65,
    // which is still held down.
    e.event(0, EventKind::sostenuto(10));
    e.run(l, r, 1024, false);
    EXPECT_EQ(e.held()[40], 0u);
    EXPECT_EQ(e.sostenuto_latched(), (std::array<std::uint8_t, 88>{}));
}

TEST(SynthStrike, RestrikeTakesTheStringOverOrLeavesItRinging) {
    for (double restrike : {0.0, 1.0}) {
        SynthEngine e = engine({{"restrike", restrike}});
        std::vector<float> l(1024), r(1024);
        e.event(0, EventKind::note_on(60, 90));
        e.event(500, EventKind::note_on(60, 90));
        e.run(l, r, 1024, false);
        ASSERT_EQ(e.voices().size(), 2u);
        // The knob's value becomes the older voice's release target: 0 when the new strike takes
        // the string over, 1 when it is left ringing. The new voice has a target of 1 either way.
        EXPECT_EQ(e.voices()[0].release_target, static_cast<float>(restrike));
        EXPECT_EQ(e.voices()[1].release_target, 1.0f);
    }
}

TEST(SynthStrike, PluckedStringsAreBusyWhileHeldOrFullySustained) {
    // Two strikes of E2 (only the lowest string reaches it): the second finds the string busy
    // unless the key was released under a pedal that is not fully down.
    struct Case {
        bool release;
        std::uint8_t sustain;
        bool busy;
    };
    // The second note's string shows whether the first was busy: MIDI 47 is fret 2 on string 1
    // (45) or fret 7 on string 0 (40). Held, or released under pedal 127, string 1 is taken and
    // string 0 serves; released under 100, string 1 is free again.
    for (const Case c : {Case{false, 0, true}, Case{true, 100, false}, Case{true, 127, true}}) {
        SynthEngine e = engine({}, QualityLevel::Draft, 1, guitar());
        std::vector<float> l(1024), r(1024);
        e.event(0, EventKind::sustain(c.sustain));
        e.event(0, EventKind::note_on(45, 90));  // A2: the open A string
        if (c.release) e.event(10, EventKind::note_off(45));
        e.event(20, EventKind::note_on(47, 90));  // B2: the A string at fret 2 unless it is busy
        e.run(l, r, 1024, false);
        ASSERT_GE(e.voices().size(), 2u);
        EXPECT_EQ(*e.voices()[0].string, 1u);
        EXPECT_EQ(*e.voices().back().string, c.busy ? 0u : 1u) << int(c.sustain);
    }
}

TEST(SynthStrike, AHarmonicServesTheNextStrikeOnly) {
    SynthEngine e = engine({}, QualityLevel::Draft, 1, guitar());
    std::vector<float> l(1024), r(1024);
    // The third harmonic lies 12 * log2(3) = 19.02 semitones above the open string, so string 40
    // sounds close to note 59.
    e.set_harmonic(0, 59, 40, 3);  // B3 as the third harmonic of the low E string
    e.event(0, EventKind::note_on(59, 90));
    e.event(100, EventKind::note_on(59, 90));  // an ordinary pluck: the open B string
    e.run(l, r, 1024, false);
    ASSERT_EQ(e.voices().size(), 2u);
    EXPECT_EQ(*e.voices()[0].string, 0u);
    EXPECT_EQ(*e.voices()[1].string, 4u);
}

TEST(SynthStrike, EventsApplyAtTheirSampleInQueueOrder) {
    SynthEngine e = engine();
    std::vector<float> l(1024), r(1024);
    e.event(10, EventKind::note_on(60, 90));
    e.event(10, EventKind::note_off(60));
    // Queued last but due first: events are applied by sample, so key 64 becomes voice 0 with 1024
    // samples and key 60 voice 1 with 1024 - 10 = 1014.
    e.event(0, EventKind::note_on(64, 90));
    e.run(l, r, 1024, false);
    ASSERT_EQ(e.voices().size(), 2u);
    EXPECT_EQ(e.voices()[0].samples, 1024u);
    EXPECT_EQ(e.voices()[1].samples, 1014u);
    EXPECT_EQ(e.held()[39], 0u);  // off after on at the same offset
    e.event(500, EventKind::note_on(67, 90));
    // Offset 500 lies outside this 128-sample piece, so the event moves to sample 127 and the
    // voice gets 128 - 127 = 1 sample.
    e.run(l, r, 128, true);
    EXPECT_EQ(e.voices().back().samples, 1u);  // clamped to the piece's last sample
}

TEST(SynthVoice, PanNoiseAndRenderMode) {
    model::NoteSpec n;
    n.partials = {{440, 0.1, 1, 5, 0}, {880, 0.05, 2, 5, 0}};
    n.contact_noise = model::ContactNoise{0.01, 2000, 0.1};
    const strands::Strands plain = strands::Strands::build(5, 0, 0, 0, 0, 1, 1, 0, 0);
    VoiceInputs in;
    in.key = 48;
    in.rate = 48000;
    in.fundamental = 440;
    const std::vector<Weights> w(2);
    const std::vector<float> s(2, 1.0f);
    Voice v = make_voice(n, make_partials(n, w, s, 48000), plain, in);
    EXPECT_EQ(v.gain_left, 1.0f);
    EXPECT_EQ(v.gain_right, 1.0f);
    EXPECT_EQ(v.noise->length, 38400u);
    EXPECT_EQ(v.render_mode, 2u);
    EXPECT_FALSE(v.share);  // a full share keeps the partial out of the share channel
    n.pan = 0.5;
    n.contact_noise.reset();
    v = make_voice(n, make_partials(n, w, s, 48000), plain, in);
    // In double, cos(pi / 2) is about 6e-17 and not 0, hence an exact check against the formula
    // and a near check against 0. The squared gains add up to 2 here as in the centre, where both
    // are 1.
    EXPECT_EQ(v.gain_left, static_cast<float>(std::sqrt(2.0) * std::cos(std::numbers::pi / 2)));
    EXPECT_NEAR(v.gain_left, 0.0f, 1e-6f);
    EXPECT_EQ(v.gain_right, 1.4142135f);
    EXPECT_FALSE(v.noise.has_value());
}

TEST(SynthVoice, StrandsCoupleWithinHalfTheirMap) {
    for (const auto& [x, coupled] : {std::pair{0.5, true}, std::pair{0.5000001, false}}) {
        strands::Strands layout = strands::Strands::build(5, 0, 0, 3, 1, 1, 1, 0, 0);
        layout.spread = 1;
        layout.key_variation = 0;
        for (auto& row : layout.anchors)
            for (std::size_t s = 0; s < 20; ++s) {
                const double a = 2 * std::numbers::pi * double(s) / 19;
                // Strand 0 sits in the centre and strand 1 at distance x, just at or past the
                // inclusive limit of 0.5. The rest lie 0.95 from strand 0, too far to couple with
                // it.
                row[s] = s == 0 ? strands::Point{0, 0} : s == 1 ? strands::Point{x, 0} : strands::Point{0.95 * std::cos(a + 2), 0.95 * std::sin(a + 2)};
            }
        model::NoteSpec n;
        n.partials = {{440, 0.1, 1, 5, 0}};
        VoiceInputs in;
        in.key = 0;
        in.rate = 48000;
        in.fundamental = 27.5;
        const Voice v = make_voice(n, {}, layout, in);
        ASSERT_TRUE(v.motion.has_value());
        const auto& c = v.motion->couplings;
        const bool found = std::any_of(c.begin(), c.end(), [](const Coupling& k) { return k.a == 0 && k.b == 1; });
        EXPECT_EQ(found, coupled) << x;
        EXPECT_NE(v.render_mode, 2u);
    }
}

TEST(SynthLevel, VelocityPlacesAndClampedGains) {
    struct Case {
        std::uint8_t v;
        std::size_t segment;
        double t;
    };
    // The expected places fit points 25 apart starting at velocity 20: 57 gives (57 - 45) / 25 =
    // 0.48 in segment 1, and 127 gives (127 - 95) / 25 = 1.28, past the end of segment 3. Below 20
    // the place is held at -0.5, where velocity 1 would give -0.76.
    for (const Case c : {Case{57, 1, 0.48}, Case{10, 0, -0.4}, Case{1, 0, -0.5}, Case{127, 3, 1.28}, Case{20, 0, 0}}) {
        const LawPlace p = law_place(c.v);
        EXPECT_EQ(p.segment, c.segment) << int(c.v);
        EXPECT_NEAR(p.t, c.t, 1e-12) << int(c.v);
    }
    const LawRow row{-10, -5, 0, 5, 10};
    // At velocity 70 the row reads 0 dB, and the gain makes up the difference from the given
    // level. A level of -20 would need a factor of 10, held at 2.5; a level of 20 would need 0.1,
    // held at 0.4.
    EXPECT_DOUBLE_EQ(law_gain(row, 70, -20, 1.0), 2.5);
    EXPECT_DOUBLE_EQ(law_gain(row, 70, 20, 1.0), 0.4);
    EXPECT_DOUBLE_EQ(law_gain(row, 70, 20, 0.0), 1.0);
    EXPECT_NEAR(law_gain(row, 70, -3, 1.0), std::pow(10, 3.0 / 20), 1e-12);
}

TEST(SynthLevel, EnergyRatioLeavesOutTheLastBin) {
    regulate::BodyResponse body;
    body.bin_width = 10;
    body.spectrum_left.assign(100, {1.0f, 0.0f});
    body.spectrum_right.assign(100, {1.0f, 0.0f});
    body.power.assign(100, 1.0f);
    const std::vector<Weights> w{{1, 1, 0}};
    // Through a flat body of gain 1 a neutral partial doubles its mid part: G = sqrt(1.25 / 2.25).
    const std::vector<model::Partial> inside{{505, 1, 2, 0, 0}};
    EXPECT_NEAR(ratio_gain(body, inside, w, 1.0), std::sqrt(1.25 / 2.25), 1e-6);
    // The last argument acts as an exponent on the gain: about 0.745 at 1.0 becomes 0.745^0.5 =
    // 0.863.
    EXPECT_NEAR(ratio_gain(body, inside, w, 0.5), std::pow(1.25 / 2.25, 0.25), 1e-6);
    const std::vector<model::Partial> last{{995, 1, 2, 0, 0}};  // bin 99 of 100
    // 995 / 10 falls in bin 99, which is left out, so the gain must be exactly 1 and not merely
    // near it.
    EXPECT_EQ(ratio_gain(body, last, w, 1.0), 1.0);
}

TEST(SynthPartials, DampingAndBendTurnTheRotation) {
    Osc o;
    o.free_rotation = {0.99 * std::cos(0.1), 0.99 * std::sin(0.1)};
    o.damped_rotation = {0.9 * std::cos(0.1), 0.9 * std::sin(0.1)};
    // The slope is the log of the ratio of the two radii, so a damping amount d gives the radius
    // 0.99 * exp(d * slope): about 0.944 at d = 0.5.
    o.damping_slope = std::log(0.9 / 0.99);
    // Both ends must give back the stored rotation to the bit; a detour through exp could change
    // the last digits.
    EXPECT_TRUE(rotation_for(o, 0, 0).same_bits(o.free_rotation));
    EXPECT_TRUE(rotation_for(o, 1, 0).same_bits(o.damped_rotation));
    const Cx half = rotation_for(o, 0.5, 0);
    EXPECT_NEAR(std::sqrt(half.norm()), 0.99 * std::sqrt(0.9 / 0.99), 1e-12);
    EXPECT_NEAR(std::atan2(half.im, half.re), 0.1, 1e-12);
    // The bend is in octaves: 1.0 doubles the angle from 0.1 to 0.2 and leaves the radius, and
    // with it the decay, alone.
    const Cx octave = rotation_for(o, 0, 1.0);  // +1200 cents
    EXPECT_NEAR(std::atan2(octave.im, octave.re), 0.2, 1e-12);
    EXPECT_NEAR(std::sqrt(octave.norm()), 0.99, 1e-12);
}

TEST(SynthPartials, ControlPointsFallEvery512SamplesOfTheVoice) {
    // One strand partial in a voice with strand motion, 700 samples from voice sample 300: the
    // control point at 512 cuts it into 212 + 488, and the gain ends |R|^488 past the target.
    Voice v;
    v.render_mode = 0;
    v.samples = 300;
    v.gains.fill(1.0);
    v.strand_frequencies[0] = 440;
    v.motion = StrandMotion{};
    v.motion->shape_depth[0] = 0.5;
    v.motion->shape_time.fill(0.1);
    Osc o;
    o.state = {0, 0.1};
    o.free_rotation = {std::cos(0.05), std::sin(0.05)};
    o.damped_rotation = o.free_rotation;
    o.string = 0;
    v.partials = {o};
    std::vector<float> ch[5] = {std::vector<float>(1024), std::vector<float>(1024), std::vector<float>(1024),
                                std::vector<float>(1024), std::vector<float>(1024)};
    render_partials(v, 700, 0, 0, 48000, {ch[0], ch[1], ch[2], ch[3], ch[4]});
    // norm is the squared modulus, hence the square root below. Rendering stops at voice sample
    // 300 + 700 = 1000, so 24 more steps would carry the gain to its target.
    const Cx R = v.strand_rotations[0];
    // 24 samples short of the point at 1024, where the gain reaches its target.
    EXPECT_NEAR(v.gains[0] * std::pow(std::sqrt(R.norm()), 24), v.target_gains[0], 1e-9);
    // The target is the shape's value at the coming control point, not at the last rendered
    // sample: 1 + 0.5 * exp(-0.2133) = 1.404.
    EXPECT_NEAR(v.target_gains[0], 1 + 0.5 * std::exp(-(1024.0 / 48000) / 0.1), 1e-9);  // the point at 1024
    EXPECT_NE(ch[0][699], 0.0f);
    EXPECT_EQ(ch[0][700], 0.0f);
}

TEST(SynthPhrase, StruckAndPluckedPianosPlayRepeatablyOnBothPaths) {
    struct Case {
        QualityLevel q;
        bool plucked;
        std::uint8_t low;
    };
    for (const Case c : {Case{QualityLevel::Draft, false, 48}, Case{QualityLevel::Final, false, 48},
                         Case{QualityLevel::Draft, true, 45}}) {
        const auto make = [&](std::uint64_t seed) {
            return engine({{"reverb_amount", 0.2}}, c.q, seed, c.plucked ? std::optional(guitar()) : std::nullopt);
        };
        SynthEngine a = make(1);
        bool idle = false;
        // The phrase ends at 1.6 s, so 2.5 s records all its events. The tail is not recorded,
        // which is why the runs below can pass 0 and still be compared with this one.
        const Out first = play(a, phrase(c.low), 2.5, 40, &idle);
        EXPECT_TRUE(finite(first));
        EXPECT_GT(peak(first), 1e-3);
        EXPECT_TRUE(idle) << "still sounding after the tails";
        SynthEngine b = make(1);
        EXPECT_EQ(play(b, phrase(c.low), 2.5, 0), first);
        // The switch is not tied to one engine, so it must be set back before the next engine
        // plays. The comparison waits until then, too.
        korvane_base::simd::force_portable(true);
        SynthEngine p = make(1);
        const Out portable = play(p, phrase(c.low), 2.5, 0);
        korvane_base::simd::force_portable(false);
        EXPECT_EQ(portable, first);
        SynthEngine other = make(2);
        EXPECT_NE(play(other, phrase(c.low), 2.5, 0), first);
    }
}

TEST(SynthPhrase, HeldNotesWithoutEventsAllocateNothing) {
    SynthEngine e = engine({{"reverb_amount", 0.3}, {"mic_inside", 1}}, QualityLevel::Final);
    std::vector<float> l(1024), r(1024);
    e.event(0, EventKind::sustain(80));
    for (std::uint8_t n : {48, 52, 55, 60, 64, 67, 72}) e.event(n, EventKind::note_on(n, 100));
    e.run(l, r, 1024, false);
    e.event(0, EventKind::note_off(60));  // one damper lands in the counted blocks
    e.run(l, r, 1024, false);
    // Counting starts after two blocks, so that creating the buffers, queueing the events and
    // starting the voices stay outside the tally.
    korvane_test::CountAllocations count;
    for (int b = 0; b < 40; ++b) e.run(l, r, 1024, false);
    EXPECT_EQ(count.tally(), korvane_test::Tally{});
    // Without this check, blocks with no voice left could pass and prove nothing about held notes.
    EXPECT_FALSE(e.voices().empty());
}

TEST(SynthSegment, DampersLandOnceAndReleasesAreCutUnlessTheFloorIsOff) {
    for (double cutoff : {-34.0, -90.0}) {
        SynthEngine e = engine({{"release_cutoff", cutoff}});
        std::vector<float> l(1024), r(1024);
        e.event(0, EventKind::note_on(60, 100));
        e.event(600, EventKind::note_off(60));
        e.run(l, r, 1024, false);
        ASSERT_EQ(e.voices().size(), 1u);
        const Voice& v = e.voices()[0];
        // The drop in dB becomes a gain, raised to the voice's damper strength: strength 1 gives
        // the full drop, strength 0 a gain of 1.
        const float landed = std::pow(std::pow(10.0f, -e.model()->global("damper_drop") / 20.0f), v.damper_strength);
        EXPECT_NEAR(v.damper_target, landed, 1e-6f);
        EXPECT_LT(v.damper_gain, 1.0f);
        e.event(0, EventKind::sustain(127));  // the pedal going down gives nothing back
        e.run(l, r, 1024, false);
        // The voice is fetched again because the run in between may change the voice list and
        // leave the reference v dangling.
        EXPECT_NEAR(e.voices()[0].damper_target, landed, 1e-6f);
        e.event(0, EventKind::sustain(0));
        bool cut = false;
        for (int b = 0; b < 400 && !e.voices().empty(); ++b) {
            e.run(l, r, 1024, false);
            // A cut voice shows a release target of 0 while it is still listed, so it is looked
            // for after each block. The 400 blocks allow about 8.5 s.
            if (!e.voices().empty() && e.voices()[0].release_target == 0.0f) cut = true;
        }
        // Without a floor the voice is never cut: it ends when its partials have died away.
        EXPECT_EQ(cut, cutoff > -90) << cutoff;
        EXPECT_TRUE(e.voices().empty());
    }
}
