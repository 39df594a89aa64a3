/*
 * Checks how undamped strings answer a struck note, from the note's partials to oscillators in the
 * bank. Partials are gathered into drives, drives and per-key levels give rings, the strongest
 * rings are kept, and each ring becomes decaying oscillators with a place in the stereo field. Two
 * further paths, the excited pairs and the wash, turn a note's tones or partials straight into
 * lists for damped and undamped keys. Expected values are mostly worked out here from the written
 * rule, with random draws repeated in the same order, so a changed formula or draw order shows.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "korvane_base/splitmix.hpp"
#include "piano_engine/stream/synth/engine.hpp"
#include "piano_engine/stream/synth/bank/ring_strings.hpp"
#include "piano_engine/sympathetic/drives.hpp"
#include "piano_engine/sympathetic/rings.hpp"
#include "piano_engine/sympathetic/wash.hpp"

using namespace piano_engine;
using namespace piano_engine::sympathetic;
using stream::synth::Bank;
using stream::synth::Hold;
using stream::synth::RingPartsTable;
using stream::synth::Weights;
using stream::synth::WeightSettings;

namespace {

constexpr double PI = std::numbers::pi;

// An octave is 1200 cents, so 2 cents above 440 Hz is about 440.51 Hz.
double cents_above(double f, double cents) { return f * std::pow(2.0, cents / 1200.0); }

// The function under test writes into vectors lent by its caller. Here they are fresh on each
// call, so no case sees another's leftovers.
std::vector<Drive> drives_of(const std::vector<Source>& in) {
    std::vector<std::uint32_t> order;
    std::vector<Drive> out;
    drives(in, order, out);
    return out;
}

// The levels say how strongly each key's strings may answer; the struck key is left out of the
// answer.
std::vector<Ring> rings_of(const StringTable& t, const std::vector<Drive>& d, std::size_t struck,
                           const std::array<double, model::KEYS>& levels, double corner = 1000.0) {
    std::vector<Ring> out;
    ring(t, d, struck, levels, corner, out);
    return out;
}

std::array<double, model::KEYS> every_key(double level) {
    std::array<double, model::KEYS> a;
    a.fill(level);
    return a;
}

// The roll-off of the ring model at f for the corner frequency c.
double rolloff(double f, double c) { return 1.0 / std::sqrt(1.0 + std::pow(f / c, 4.0)); }

}  // namespace

TEST(SympatheticDrives, OnlySlowAudiblePartialsDriveInAscendingFrequency) {
    // A source is frequency, amplitude, decay and phase. A decay of exactly 25 still drives while
    // 25.1 is too fast, and zero amplitude is dropped. The input runs downwards in frequency, so
    // the order checked below comes from sorting.
    const auto d = drives_of({{500, 0.5, 25.0, 0.1}, {300, 0.2, 25.1, 0}, {200, 0.0, 1, 0}, {100, 0.3, 2, 0.2}});
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], (Drive{100, {0.3, 2, 0.2}, {}}));
    EXPECT_EQ(d[1], (Drive{500, {0.5, 25.0, 0.1}, {}}));
    EXPECT_TRUE(drives_of({}).empty());
}

TEST(SympatheticDrives, PartialsWithinThreeCentsOfTheOpenerJoinItsTwoStrongestDecays) {
    const double f = 440;
    // 2 cents apart with another decay: a second component, swapped in front when louder.
    auto d = drives_of({{f, 0.2, 1.0, 0.1}, {cents_above(f, 2), 0.5, 3.0, 0.7}, {cents_above(f, 4), 0.9, 2.0, 0.3}});
    ASSERT_EQ(d.size(), 2u);
    // The drive keeps the opener's frequency even though the louder partial takes over the first
    // component. Distances are measured from the opener, so a chain of close partials cannot drag
    // a drive upwards.
    EXPECT_EQ(d[0].frequency, f);
    EXPECT_EQ(d[0].first, (Component{0.5, 3.0, 0.7}));
    EXPECT_EQ(d[0].second, (Component{0.2, 1.0, 0.1}));
    // 4 cents above the opener starts its own drive although 2 cents from the second partial.
    EXPECT_EQ(d[1], (Drive{cents_above(f, 4), {0.9, 2.0, 0.3}, {}}));

    struct Case {
        const char* what;
        std::vector<Source> in;
        Drive want;
    };
    // The partials of a case share one frequency, so each case must end in a single drive. Decays
    // 0.5e-6 apart count as the same, and the component then keeps the decay it had, 1.0 in the
    // first case.
    const std::vector<Case> cases{
        {"a louder partial of the same decay takes that component's amplitude and phase",
         {{f, 0.2, 1.0, 0.1}, {f, 0.4, 1.0 + 0.5e-6, 0.9}}, {f, {0.4, 1.0, 0.9}, {}}},
        {"a quieter one of the same decay changes nothing", {{f, 0.4, 1.0, 0.1}, {f, 0.2, 1.0, 0.9}}, {f, {0.4, 1.0, 0.1}, {}}},
        {"a third decay replaces the second component when louder than it",
         {{f, 0.5, 1.0, 0}, {f, 0.2, 2.0, 0}, {f, 0.3, 3.0, 0.4}}, {f, {0.5, 1.0, 0}, {0.3, 3.0, 0.4}}},
        {"and is dropped when quieter", {{f, 0.5, 1.0, 0}, {f, 0.3, 2.0, 0}, {f, 0.2, 3.0, 0.4}}, {f, {0.5, 1.0, 0}, {0.3, 2.0, 0}}},
        {"the second component grows with its own decay", {{f, 0.5, 1.0, 0}, {f, 0.3, 2.0, 0}, {f, 0.4, 2.0, 0.6}},
         {f, {0.5, 1.0, 0}, {0.4, 2.0, 0.6}}},
        {"equal frequencies keep their order", {{f, 0.3, 1.0, 0.1}, {f, 0.3, 1.0, 0.2}}, {f, {0.3, 1.0, 0.1}, {}}},
    };
    for (const Case& c : cases) {
        const auto got = drives_of(c.in);
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0], c.want) << c.what;
    }
}

TEST(SympatheticMerge, TonesWithinThreeCentsKeepTheLouderAmplitude) {
    const std::vector<model::Partial> p{
        {cents_above(200, 4), 0.1, 1, 0, 0}, {200, 0.2, 1, 0, 0}, {cents_above(200, 2), 0.6, 3, 0, 0}, {300, 0.0, 1, 0, 0}};
    std::vector<std::uint32_t> order;
    std::vector<Tone> out;
    merge(p, order, out);
    // The opener at 200 Hz keeps its frequency and takes 0.6 from the tone 2 cents above. The tone
    // 4 cents above stands alone, though only 2 cents from the one absorbed. The silent 300 Hz
    // tone is gone, and decays play no part.
    EXPECT_EQ(out, (std::vector<Tone>{{200, 0.6}, {cents_above(200, 4), 0.1}}));
}

TEST(SympatheticRings, CandidatesLieStrictlyWithinOneAndAHalfHertzOfTheDrive) {
    const double f = 220;
    const Drive d{f, {0.5, 2.0, 0.3}, {0.25, 4.0, 1.0}};
    const double corner = 500;
    struct Case {
        const char* what;
        double string;
        bool rings;
    };
    // The limit itself is excluded: there the weight would be 0, and a lone string's norm would
    // divide 0 by 0. The value next below the limit must still ring.
    for (const Case c : {Case{"exactly 1.5 Hz above", f + 1.5, false}, Case{"exactly 1.5 Hz below", f - 1.5, false},
                         Case{"just inside", std::nextafter(f + 1.5, 0.0), true}, Case{"on the drive", f, true}}) {
        const StringTable t({{c.string, 30, 1.0, 5.0}});
        const auto r = rings_of(t, {d}, 40, every_key(0.5), corner);
        ASSERT_EQ(r.size(), c.rings ? 1u : 0u) << c.what;
        if (!c.rings) continue;
        // A lone candidate: S1 = w and S2 = w^2, so the norm is the roll-off alone.
        const double w = 1 - std::fabs(c.string - f) / 1.5;
        // For the string on the drive w is 1 and the roll-off about 0.982, so the coupling is
        // 0.491 and the first amplitude 0.245. Both components take the same coupling.
        const double coupling = 0.5 * rolloff(f, corner) * w;
        EXPECT_NEAR(r[0].amplitude1, 0.5 * coupling, 1e-15) << c.what;
        EXPECT_NEAR(r[0].amplitude2, 0.25 * coupling, 1e-15) << c.what;
        // The ring dies away with the drive's two decays, not with the string's own 1.0. Frequency
        // and damper decay come from the string.
        EXPECT_EQ(r[0].decay1, 2.0);
        EXPECT_EQ(r[0].decay2, 4.0);
        // A ring starts a quarter turn behind the component that drives it.
        EXPECT_NEAR(r[0].phase1, 0.3 - PI / 2, 1e-15);
        EXPECT_NEAR(r[0].phase2, 1.0 - PI / 2, 1e-15);
        EXPECT_EQ(r[0].frequency, c.string);
        EXPECT_EQ(r[0].damper_decay, 5.0);
        EXPECT_EQ(r[0].key, 30u);
    }
}

TEST(SympatheticRings, StringsNearOneDriveShareItsNormalisedAnswer) {
    const double f = 1000, corner = 1300;
    // Three strings of other keys and one of the struck key, which never rings nor counts.
    const StringTable t({{999.4, 20, 1, 3}, {1000.0, 40, 1, 3}, {1000.3, 21, 1, 3}, {1001.2, 75, 1, 3}});
    const auto r = rings_of(t, {{f, {1.0, 1.0, 0}, {}}}, 40, every_key(0.8), corner);
    ASSERT_EQ(r.size(), 3u);
    // The weights fall linearly with distance and come to 0.6, 0.8 and 0.2.
    const double w[] = {1 - 0.6 / 1.5, 1 - 0.3 / 1.5, 1 - 1.2 / 1.5};
    const double S1 = w[0] + w[1] + w[2], S2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    // S1 is 1.6, capped at 1, and S2 is 1.04. Dividing by the root of S2 makes the squares of the
    // rings add up to the same total however many strings share the drive. The cap matters when
    // the strings are so few or far that S1 stays below 1, and the answer is then weaker.
    const double norm = std::min(S1, 1.0) * rolloff(f, corner) / std::sqrt(S2);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(r[i].amplitude1, 0.8 * norm * w[i], 1e-12) << i;
    EXPECT_EQ(r[2].key, 75u);
    EXPECT_EQ(r[2].damper_decay, 0.0) << "keys without dampers carry no extra decay";

    // Only the struck key's strings near the drive: nothing rings.
    EXPECT_TRUE(rings_of(StringTable({{1000.0, 40, 1, 3}, {1000.5, 40, 1, 3}}), {{f, {1.0, 1.0, 0}, {}}}, 40, every_key(1)).empty());
}

TEST(SympatheticRings, TheStrikeAndPedalLevelRulesFollowTheDampers) {
    std::array<std::uint32_t, model::KEYS> held{};
    std::array<std::uint8_t, model::KEYS> latched{};
    std::array<double, model::KEYS> levels{};
    const double R = 0.6, S = 0.5;
    const StringTable t({{440.0, 52, 1, 3}, {440.0, 70, 1, 3}});
    const Drive d{440.0, {1.0, 1.0, 0}, {}};
    // Key 0 is struck, so neither string here is excluded as the struck one. A key that gives no
    // ring reads as level 0.
    const auto level_of = [&](std::size_t key) {
        for (const Ring& r : rings_of(t, {d}, 0, levels))
            if (r.key == key) return r.amplitude1;
        return 0.0;
    };
    // Two candidates on the drive: norm = 1 / sqrt 2 x roll-off at the default corner.
    const double coupling = rolloff(440, 1000) / std::sqrt(2.0);

    // The last argument is how far the dampers act: 1 is fully down, 0 fully off.
    strike_levels(levels, R, S, held, latched, 1.0);  // pedal up
    EXPECT_EQ(level_of(52), 0.0) << "a released key's damper stops its strings";
    EXPECT_NEAR(level_of(70), S * 0.24 * coupling, 1e-15) << "a key without damper rings whatever the pedals";
    held[52] = 1;
    strike_levels(levels, R, S, held, latched, 1.0);
    EXPECT_NEAR(level_of(52), R * coupling, 1e-15);
    held[52] = 0;
    latched[52] = 1;
    strike_levels(levels, R, S, held, latched, 1.0);
    // A latched key rings at the same level as a held one.
    EXPECT_NEAR(level_of(52), R * coupling, 1e-15);
    latched[52] = 0;
    strike_levels(levels, R, S, held, latched, 0.25);  // pedal part-way down
    // A quarter of the damping remains, so three quarters of R is heard: 0.6 x 0.75 = 0.45.
    EXPECT_NEAR(level_of(52), R * 0.75 * coupling, 1e-15);

    // The pedal frees only damped, released keys, by the step it went down.
    pedal_levels(levels, R, held, latched, 0.4);
    EXPECT_NEAR(level_of(52), 0.4 * R * coupling, 1e-15);
    // The call rewrites every level the rings read here: the 0.12 left for key 70 by the last
    // strike must not ring again when the pedal moves.
    EXPECT_EQ(level_of(70), 0.0);
    // The hold is a count, and two holds keep the pedal from exciting the string just as one
    // would.
    held[52] = 2;
    pedal_levels(levels, R, held, latched, 0.4);
    EXPECT_EQ(level_of(52), 0.0);
}

TEST(SympatheticRings, BeyondNinetySixOnlyTheStrongestRemainLargestFirst) {
    std::vector<Ring> rings;
    for (std::size_t i = 0; i < 120; ++i) {
        Ring r;
        // Sums 0..59 twice over, interleaved, the second of each equal pair told apart by key.
        r.amplitude1 = static_cast<double>(i % 60) * 0.5;
        r.amplitude2 = static_cast<double>(i % 60) * 0.5;
        r.key = i;
        rings.push_back(r);
    }
    std::vector<std::uint32_t> order;
    std::vector<Ring> spare;
    keep_strongest(rings, order, spare);
    ASSERT_EQ(rings.size(), 96u);
    for (std::size_t i = 0; i < 96; ++i) {
        // The kept sums run from 59 down to 12, twice each. Places 0 and 1 hold keys 59 and 119,
        // and places 94 and 95 hold keys 12 and 72. Of two equal rings the one made first comes
        // first.
        const std::size_t sum = 59 - i / 2;
        EXPECT_EQ(rings[i].key, sum + (i % 2 == 0 ? 0 : 60)) << i;
    }
    // 96 stay as made.
    rings.resize(96);
    const auto before = rings;
    // The changed key marks the first ring, to show that a list of exactly 96 passes through with
    // nothing dropped.
    rings[0].key = 1000;
    keep_strongest(rings, order, spare);
    EXPECT_EQ(rings[0].key, 1000u);
    EXPECT_EQ(rings.size(), before.size());
}

TEST(SympatheticPlacement, RingingStringsKeepAPowerSumOfTwoWithinTheirWidth) {
    std::vector<Weights> scratch;
    WeightSettings s;
    s.seed = 77;
    s.stereo_spread = 0;
    // Without spread both channels get 1 and nothing goes to the quadrature part, which already
    // gives the power sum of 2.
    EXPECT_EQ(ring_weights(440, s, scratch), (Weights{1, 1, 0}));

    // Computed here from the placement rule with the width I written out: 0.35 at 100 Hz (the
    // low floor of 0.35 over the spread 1), the full spread at 300 Hz.
    s.stereo_spread = 1;
    s.stereo_low = 0.35;
    for (const auto& [f, I] : {std::pair{100.0, 0.35}, std::pair{300.0, 1.0}}) {
        // The bits of the frequency join the setting's seed, so the place depends on these two
        // alone. The phase is drawn first and the level difference after it; swapping them would
        // move every string.
        korvane_base::SplitMix64 g(std::bit_cast<std::uint64_t>(f) ^ 77 ^ 0x9E3779B928A89D04ULL);
        const double phase = (2 * g.uniform() - 1) * I * PI;
        double sum = 0;
        for (int k = 0; k < 4; ++k) sum += g.uniform();
        // Four uniform draws have mean 2, and 2 x 1.732 is 3.464, so the bracket is centred on 0
        // with a deviation of about 1. At full width the channels thus differ by about 4 dB either
        // way.
        const double S = std::pow(10.0, (sum * 1.732 - 3.464) * 4 * I / 20);
        // U is chosen so that U^2 + (S U)^2 = 2. With S = 1 both channels stay at 1.
        const double U = std::sqrt(2 / (S * S + 1));
        const Weights w = ring_weights(f, s, scratch);
        EXPECT_FLOAT_EQ(w.left, static_cast<float>(U)) << f;
        EXPECT_FLOAT_EQ(w.right, static_cast<float>(S * U * std::cos(phase))) << f;
        EXPECT_FLOAT_EQ(w.quadrature, static_cast<float>(S * U * std::sin(phase))) << f;
    }
    for (double f = 30; f < 5000; f *= 1.37) {
        const Weights w = ring_weights(f, s, scratch);
        // The weights are stored as floats, which is why the sum is held to 1e-5 and no closer.
        EXPECT_NEAR(w.left * w.left + w.right * w.right + w.quadrature * w.quadrature, 2.0, 1e-5) << f;
        EXPECT_EQ(w, ring_weights(f, s, scratch)) << "a string sounds from the same place every time";
    }

    // With even keys a ringing string sits where the microphones put a lone partial of key 0.
    s.even_keys = true;
    std::vector<Weights> lone;
    const model::Partial p{700, 1, 0, 0, 0};
    stream::synth::mic_weights(lone, s, 0, std::span<const model::Partial>(&p, 1), false);
    EXPECT_EQ(ring_weights(700, s, scratch), lone.front());
}

TEST(SympatheticWash, StringsWithinFourCentsAnswerAsRisingPairs) {
    const double f = 440;
    // Each entry is frequency, key, decay and damper decay. Key 72 has no damper, yet its entry
    // names one of 9.0, which must not reach the answer.
    const StringTable t({{f, 30, 1.5, 4.0},
                         {cents_above(f, 2), 72, 0.5, 9.0},
                         {cents_above(f, 3), 40, 1.5, 4.0},
                         {cents_above(f, 5), 31, 1.5, 4.0}});
    Answer a;
    std::vector<std::uint32_t> order;
    std::vector<model::Partial> spare;
    excite(t, std::vector<Tone>{{f, 0.5}}, 40, {0.6, 0.4}, a, order, spare);
    // Key 31 lies 5 cents off and key 40 was struck.
    ASSERT_EQ(a.damped.size(), 2u);
    ASSERT_EQ(a.undamped.size(), 2u);
    EXPECT_EQ(a.damped[0].frequency, f);
    // The level for damped keys, 0.6, times 0.12 times the tone's 0.5 gives 0.036. The second
    // level, 0.4, serves the keys without dampers.
    EXPECT_NEAR(a.damped[0].amplitude, 0.6 * 0.12 * 0.5, 1e-15);
    EXPECT_EQ(a.damped[0].decay, 1.5);
    EXPECT_EQ(a.damped[0].damper_decay, 4.0);
    // The twin has the opposite amplitude, the same phase and a much faster decay of 25 / 3, so
    // the two cancel exactly at the start.
    EXPECT_EQ(a.damped[1].amplitude, -a.damped[0].amplitude);
    EXPECT_EQ(a.damped[1].decay, 25.0 / 3.0);
    EXPECT_EQ(a.damped[1].phase, a.damped[0].phase);
    // The weight falls to 0 at 4 cents, and 0.5 x 0.4 x 0.12 x 0.5 gives 0.012.
    EXPECT_NEAR(a.undamped[0].amplitude, 0.5 * 0.4 * 0.12 * 0.5, 1e-12) << "2 cents off: weight one half";
    EXPECT_EQ(a.undamped[0].damper_decay, 0.0);
    EXPECT_EQ(a.undamped[1].damper_decay, 0.0);

    // The sum of a pair rises from 0 and then decays with the string.
    const auto pair_at = [&](double t) {
        return a.damped[0].amplitude * std::exp(-a.damped[0].decay * t) + a.damped[1].amplitude * std::exp(-a.damped[1].decay * t);
    };
    EXPECT_EQ(pair_at(0), 0.0);
    // At 0.05 s the pair has reached about 0.0097, and at 0.3 s, with the fast twin mostly gone,
    // about 0.020.
    EXPECT_GT(pair_at(0.3), pair_at(0.05));
}

TEST(SympatheticWash, EachListKeepsItsEightyLoudestPairs) {
    std::vector<StringPartial> strings;
    // The keys run from 0 to 59, so each string has a damper, and key 87, struck below, owns none
    // of them.
    for (std::size_t i = 0; i < 90; ++i) strings.push_back({500.0, i % 60, 1.0, 2.0});
    std::vector<Tone> tones;
    // 90 damped strings at one frequency answering one tone, then the same strings weaker.
    Answer a;
    std::vector<std::uint32_t> order;
    std::vector<model::Partial> spare;
    excite(StringTable(strings), std::vector<Tone>{{500.0, 1.0}}, 87, {1.0, 1.0}, a, order, spare);
    // Eighty pairs are 160 partials. Ninety strings answered, so ten pairs were dropped whole.
    ASSERT_EQ(a.damped.size(), 160u);
    EXPECT_TRUE(a.undamped.empty());

    // Loudness by tone: of two tones the louder one's pairs come first and fill the list.
    strings.assign(50, {300.0, 1, 1.0, 2.0});
    for (std::size_t i = 0; i < 50; ++i) strings.push_back({600.0, 2, 1.0, 2.0});
    // The weaker tone and its strings come first in the input, so the order checked below can come
    // only from loudness.
    excite(StringTable(strings), std::vector<Tone>{{300.0, 0.2}, {600.0, 0.9}}, 87, {1.0, 1.0}, a, order, spare);
    ASSERT_EQ(a.damped.size(), 160u);
    // The fifty strings at 600 Hz fill the first 100 places with their pairs, and thirty pairs at
    // 300 Hz take the rest. The step of 2 visits the first partial of each pair.
    for (std::size_t i = 0; i < 100; i += 2) EXPECT_EQ(a.damped[i].frequency, 600.0) << i;
    for (std::size_t i = 100; i < 160; i += 2) EXPECT_EQ(a.damped[i].frequency, 300.0) << i;
}

TEST(SympatheticWash, TheWashFollowsTheNotesPartialsWithinAQuarterOctaveBelowThreeKilohertz) {
    // The third string lies exactly 300 cents above the 400 Hz partial, where the weight has just
    // reached 0. The strings at 2999 and 3001 Hz stand on either side of the upper limit.
    const StringTable t({{200, 10, 1, 2}, {400, 40, 1, 2}, {cents_above(400, 300), 11, 1, 2}, {1000, 75, 3, 2},
                         {2999, 12, 1, 2}, {3001, 13, 1, 2}, {5000, 14, 1, 2}});
    const std::vector<model::Partial> note{{400, 0.5, 1, 0, 0}, {1000, 0.2, 1, 0, 0}, {3001, 1.0, 1, 0, 0}, {800, 0.0, 1, 0, 0}};
    Answer a;
    std::vector<std::uint32_t> order;
    std::vector<Tone> heard;
    wash(t, note, 40, 0.5, {0.6, 0.4}, 1234, a, order, heard);
    // 200 Hz is an octave off; key 40 struck; 3 semitones above 400 Hz lies a quarter octave
    // off; 2999 Hz hears 3001 Hz; nothing above 3 kHz rings.
    ASSERT_EQ(a.damped.size(), 1u);
    ASSERT_EQ(a.undamped.size(), 1u);
    // The weight falls from 1 on the partial to 0 a quarter octave away. Here the gap is about
    // 0.00096 octave, so x is about 0.996. The limit of 3 kHz applies to the string, not to the
    // partial it hears.
    const double x = 1.0 * (1 - 4 * std::fabs(std::log2(3001.0 / 2999.0)));
    EXPECT_EQ(a.damped[0].frequency, 2999);
    EXPECT_NEAR(a.damped[0].amplitude, x * 0.5 * 0.05 * 0.6, 1e-12);
    EXPECT_EQ(a.damped[0].damper_decay, 2);
    EXPECT_EQ(a.undamped[0].frequency, 1000);
    EXPECT_NEAR(a.undamped[0].amplitude, 0.2 * 0.5 * 0.05 * 0.4, 1e-15);
    EXPECT_EQ(a.undamped[0].decay, 3);
    EXPECT_EQ(a.undamped[0].damper_decay, 0);
    // Random phases drawn in the walk's order from the note's seed.
    korvane_base::SplitMix64 g(1234 ^ 0x9E3779B94514E604ULL);
    // The walk goes up in frequency, so the string at 1000 Hz takes the first draw and the one at
    // 2999 Hz the second, though they land in different lists. Strings that stay silent use up no
    // draw.
    EXPECT_NEAR(a.undamped[0].phase, 2 * PI * g.uniform(), 1e-12);
    EXPECT_NEAR(a.damped[0].phase, 2 * PI * g.uniform(), 1e-12);

    for (const double w : {0.0, -1.0}) {
        wash(t, note, 40, w, {0.6, 0.4}, 1234, a, order, heard);
        // The answer still held the strings of the call before, so the lists must be emptied even
        // when there is no wash to make.
        EXPECT_TRUE(a.damped.empty() && a.undamped.empty());
    }
    wash(t, note, 40, 0.5, {0.0, 0.0}, 1234, a, order, heard);
    EXPECT_TRUE(a.damped.empty() && a.undamped.empty());
}


TEST(SympatheticRingStrings, EachComponentRingsAsARisingPairUnderItsKeysDamper) {
    std::array<std::uint32_t, model::KEYS> held{};
    std::array<std::uint8_t, model::KEYS> latched{};
    WeightSettings w;
    w.seed = 5;
    w.stereo_spread = 1;
    w.stereo_low = 0.35;
    std::vector<Weights> scratch;
    const auto bank = [] { return Bank(StringTable(), std::array<float, model::KEYS>{}); };
    const double fs = 48000;
    // The table is built from no strings, so the parts of each ring here are worked out when it
    // rings.
    const RingPartsTable strings(StringTable(), w, fs);
    // In order: amplitude, decay and phase of the first component, the same of the second, then
    // frequency, damper decay and key.
    const Ring two{0.3, 1.0, 0.2, 0.1, 2.0, -0.4, 330.0, 6.0, 52};

    struct Case {
        const char* what;
        Ring ring;
        std::uint32_t held52;
        std::uint8_t sustain;
        Hold hold;
        float applied;
    };
    const std::vector<Case> cases{
        {"a released key under a raised pedal: its damper is down", two, 0, 0, Hold::on_key(52), 1.0f},
        {"half pedal", two, 0, 64, Hold::on_key(52), static_cast<float>(stream::synth::damping_amount(64))},
        {"a held key: its damper is off", two, 1, 0, Hold::on_key(52), 0.0f},
        {"a key without damper rings freely", Ring{0.3, 1.0, 0.2, 0.1, 2.0, -0.4, 330.0, 0.0, 70}, 0, 0, Hold::free(), 0.0f},
    };
    for (const Case& c : cases) {
        held[52] = c.held52;
        Bank b = bank();
        stream::synth::ring_strings(b, std::vector<Ring>{c.ring}, {held, latched, c.sustain}, strings, scratch);
        // (330, 1), (330, 25/3) shared by both twins, (330, 2).
        ASSERT_EQ(b.size(), 3u) << c.what;
        const Weights place = stream::synth::ring_weights(330.0, w, scratch);
        for (const Bank::Element& e : b.elements()) {
            // A key with a damper ties its oscillators to that key, so later key movements can
            // reach them; key 70 leaves them free.
            EXPECT_EQ(e.hold, c.hold) << c.what;
            // The damping in force at the moment of ringing is applied from the start: 1 with the
            // damper down, 0 when held or free, and the pedal's share in between.
            EXPECT_EQ(e.landing.applied, c.applied) << c.what;
            EXPECT_EQ(e.osc.weights(), place) << c.what;
        }
        const auto state = [&](std::size_t i) { return b.elements()[i].osc.state; };
        // An oscillator starts at its amplitude times the cosine and sine of its phase.
        EXPECT_NEAR(state(0).re, 0.3 * std::cos(0.2), 1e-15);
        EXPECT_NEAR(state(0).im, 0.3 * std::sin(0.2), 1e-15);
        // Both twins have the same frequency and decay, so they add up in one oscillator. It
        // starts at minus the sum of the other two, and the ring begins from silence.
        EXPECT_NEAR(state(1).re, -0.3 * std::cos(0.2) - 0.1 * std::cos(-0.4), 1e-15);
        EXPECT_NEAR(state(1).im, -0.3 * std::sin(0.2) - 0.1 * std::sin(-0.4), 1e-15);
        EXPECT_NEAR(state(2).re, 0.1 * std::cos(-0.4), 1e-15);
        EXPECT_NEAR(state(2).im, 0.1 * std::sin(-0.4), 1e-15);
    }
    held[52] = 0;

    // A ring of two components is the same as two rings of one each.
    Bank pair = bank(), singles = bank();
    stream::synth::ring_strings(pair, std::vector<Ring>{two}, {held, latched, 0}, strings, scratch);
    Ring a = two, b = two;
    a.amplitude2 = 0;
    b.amplitude1 = 0;
    stream::synth::ring_strings(singles, std::vector<Ring>{a, b}, {held, latched, 0}, strings, scratch);
    ASSERT_EQ(pair.size(), singles.size());
    for (std::size_t i = 0; i < pair.size(); ++i) {
        EXPECT_EQ(pair.keys()[i], singles.keys()[i]);
        // Bits are compared, not values within a tolerance, so the shared twin must receive the
        // two components in the same order either way.
        EXPECT_TRUE(pair.elements()[i].osc.state.same_bits(singles.elements()[i].osc.state)) << i;
    }

    // Too quiet to be worth an oscillator.
    Bank quiet = bank();
    stream::synth::ring_strings(quiet, std::vector<Ring>{Ring{0.6e-5, 1, 0, 0.3e-5, 2, 0, 330, 6, 52}}, {held, latched, 0},
                                strings, scratch);
    // The two amplitudes together make 0.9e-5, and the ring adds nothing to the bank.
    EXPECT_TRUE(quiet.empty());
}

TEST(SympatheticRingStrings, TheTablesPartsRingAsIfWorkedOutAtEveryRing) {
    // Strings around 330 Hz; key 75 has no damper, though its entry names a damper decay: its
    // rings carry none, and neither may its parts.
    const StringTable t({{329.6, 40, 1.0, 5.0}, {330.0, 52, 1.2, 6.0}, {330.3, 75, 0.8, 4.0}, {330.9, 20, 0.5, 3.0}});
    const std::vector<Drive> drives{{330.1, {0.4, 1.5, 0.3}, {0.2, 3.0, -1.1}}, {329.9, {0.3, 2.5, 2.0}, {}}};
    const std::vector<Ring> rings = rings_of(t, drives, 0, every_key(0.6));
    // Each of the four strings lies within 1.5 Hz of both drives, the farthest being 1.0 Hz off,
    // so two drives give eight rings.
    ASSERT_EQ(rings.size(), 8u);
    std::vector<Ring> loose = rings;  // the same rings, named in no table
    // Without an entry a ring cannot use the table, and its parts must be worked out afresh.
    for (Ring& r : loose) r.entry = Ring::NO_ENTRY;
    // The table is searched by exact frequency, which works because a ring carries its string's
    // frequency unchanged. The -1 marks a frequency found nowhere; it is no real damper decay, so
    // the comparison below would fail.
    const auto damper_of = [&](double f) {
        for (const StringPartial& s : t.entries())
            if (s.frequency == f) return s.key < FIRST_UNDAMPED ? s.damper_decay : 0.0;
        return -1.0;
    };
    std::array<std::uint32_t, model::KEYS> held{};
    // Key 20 is held while the pedal is part-way down for the others, so free and partly damped
    // strings are both compared.
    held[20] = 1;
    const std::array<std::uint8_t, model::KEYS> latched{};
    std::vector<Weights> scratch;
    const double fs = 44100;
    for (const bool even : {false, true}) {
        WeightSettings w;
        w.seed = 9;
        w.stereo_spread = 0.8;
        w.stereo_low = 0.3;
        w.even_keys = even;
        // Both banks are built on the same strings; the difference lies in the rings' entries and
        // the parts table they are given.
        Bank looked_up(t, {}), worked_out(t, {});
        stream::synth::ring_strings(looked_up, rings, {held, latched, 40}, RingPartsTable(t, w, fs), scratch);
        stream::synth::ring_strings(worked_out, loose, {held, latched, 40}, RingPartsTable(StringTable(), w, fs), scratch);
        ASSERT_EQ(looked_up.size(), worked_out.size()) << even;
        for (std::size_t i = 0; i < looked_up.size(); ++i) {
            const Bank::Element& a = looked_up.elements()[i];
            const Bank::Element& b = worked_out.elements()[i];
            // The bank's keys hold the bits of frequency and decay, and casting them back gives
            // the exact doubles.
            const double f = std::bit_cast<double>(looked_up.keys()[i].frequency);
            const double decay = std::bit_cast<double>(looked_up.keys()[i].decay);
            // As the bank makes any partial's oscillator, and where any string of f sits.
            const stream::synth::Osc made = stream::synth::decaying_osc(f, decay, damper_of(f), fs);
            EXPECT_EQ(looked_up.keys()[i], worked_out.keys()[i]) << even << i;
            // Each bank is also checked against parts made here directly. Comparing the two banks
            // alone would miss a mistake they share.
            for (const Bank::Element* e : {&a, &b}) {
                EXPECT_TRUE(e->osc.free_rotation.same_bits(made.free_rotation)) << even << i;
                EXPECT_TRUE(e->osc.damped_rotation.same_bits(made.damped_rotation)) << even << i;
                EXPECT_EQ(e->osc.damping_slope, made.damping_slope) << even << i;
                EXPECT_EQ(e->osc.weights(), stream::synth::ring_weights(f, w, scratch)) << even << i;
            }
            // The starting state depends on the ring's amplitudes and phases, which are equal in
            // both lists, so it must match to the last bit.
            EXPECT_TRUE(a.osc.state.same_bits(b.osc.state)) << even << i;
            EXPECT_EQ(a.hold, b.hold) << even << i;
            EXPECT_EQ(a.landing.applied, b.landing.applied) << even << i;
        }
    }
}
