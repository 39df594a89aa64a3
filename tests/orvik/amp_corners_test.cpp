#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "amp_knobs.hpp"
#include "private_cache.hpp"
#include "orvik/amp.hpp"
#include "orvik/trim.hpp"

// Every voice with its knobs at their ends, at every sample rate a host or a sound card sets:
// each circuit solves every sample and is still with no input, rests with no input, rests again
// after playing, and the trim levels the phrase to `amp_level`.
namespace {

using orvik::Amp;
using orvik_test::AmpKnobs;

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

constexpr double kQuiet = 3.1622776601683795e-5;  // -90 dBFS
constexpr double kStill = 1e-6;                    // -120 dBV on the loudspeaker
constexpr std::size_t kBlock = 512;
// With everything down a voice plays its phrase at most this many dB under `amp_level`.
constexpr double kAllLowBelow = 20.0;

struct Corner {
    const char* name;
    std::vector<std::pair<const char*, double>> knobs;
};

// The knob corners a new user reaches first: everything down, everything up, the preamplifier
// and the power stage driven as hard as the knobs go, the gain near and at its top (with the
// bright switch and the master), the treble up behind the high input, the master at either end.
// The first eight are the ones whose one-sample lines rang at some rate; every rate plays them.
const std::vector<Corner>& corners() {
    static const std::vector<Corner> all = {
        {"all low",
         {{"amp_gain", 0}, {"amp_bass", 0}, {"amp_middle", 0}, {"amp_treble", 0}, {"amp_presence", 0},
          {"amp_resonance", 0}, {"amp_master", 0}, {"amp_sag", 0}, {"amp_bright", 0}, {"amp_input", 0}}},
        {"all high",
         {{"amp_gain", 10}, {"amp_bass", 10}, {"amp_middle", 10}, {"amp_treble", 10}, {"amp_presence", 10},
          {"amp_resonance", 10}, {"amp_master", 10}, {"amp_sag", 1}, {"amp_bright", 1}, {"amp_input", 1}}},
        {"driven", {{"amp_gain", 10}, {"amp_master", 10}, {"pickup_level", 12}}},
        {"gain 9", {{"amp_gain", 9}}},
        {"gain 10", {{"amp_gain", 10}}},
        {"gain 10, bright, master 10", {{"amp_gain", 10}, {"amp_bright", 1}, {"amp_master", 10}}},
        {"treble 10, 10M input, master 10", {{"amp_treble", 10}, {"amp_input", 1}, {"amp_master", 10}}},
        {"master 10", {{"amp_master", 10}}},
        {"master 0", {{"amp_master", 0}}},
        {"full sag", {{"amp_sag", 1}}},
    };
    return all;
}
constexpr std::size_t kEveryRateCorners = 8;

// What a setting is held to beyond solving every sample: the phrase at `amp_level`, except with
// everything down, where the phrase reaches the cabinet 160 dB below where it went in, under the
// amplifier's own start from its operating point; the trim may raise that start no higher than
// the phrase's loudest sample, so these play quieter, by at most kAllLowBelow.
enum class Expect { level, quieter };

Expect expect(int voice, const std::string& corner) {
    return corner == "all low" && voice != 2 && voice != 3 ? Expect::quieter : Expect::level;
}

double peak(std::span<const double> x) {
    double m = 0.0;
    for (double v : x) m = std::max(m, std::abs(v));
    return m;
}

// Zeros in blocks until the amplifier idles or `seconds` pass; how long it took (or more than
// `seconds`) and the loudest sample after `from` seconds.
struct Quiet {
    double rest_after;
    double loudest_after;
};
Quiet play_silence(Amp& amp, double seconds, double from, std::vector<double>* start = nullptr) {
    std::vector<double> block(kBlock);
    const double rate = amp.rate();
    const auto end = static_cast<std::size_t>(seconds * rate), skip = static_cast<std::size_t>(from * rate);
    double loudest = 0.0;
    for (std::size_t at = 0; at < end; at += kBlock) {
        std::fill(block.begin(), block.end(), 0.0);
        amp.process(block);
        if (start)
            for (std::size_t i = 0; i < kBlock && at + i < start->size(); ++i) (*start)[at + i] = block[i];
        if (at >= skip) loudest = std::max(loudest, peak(block));
        if (amp.idle()) return {static_cast<double>(at + kBlock) / rate, loudest};
    }
    return {seconds + 1.0, loudest};
}

// The circuits alone, untrimmed and never resting, with no input: the loudest the loudspeaker
// sees in the second half of the first second after the start from the operating point, and the
// failed solves. A loop the solver's splitting closes rings here by itself, whatever the trim and
// the rest would hide; the loops these corners had reached their full swing well within that.
struct Still {
    double cone;
    std::uint64_t failures;
};
Still untrimmed_still(Amp amp) {
    const auto n = static_cast<std::size_t>(amp.rate()), from = n / 2;
    double cone = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double y = amp.sample(0.0);
        if (i >= from) cone = std::max(cone, std::abs(y));
    }
    return {cone, amp.newton_failures()};
}

// Which rows a rate plays. Every check on both cabinets costs a trim measurement and some eight
// seconds of sound a row, so only 48 kHz plays every corner so; 44.1 kHz plays the eight on one
// cabinet, and the other rates play the eight on one cabinet untrimmed with no input alone.
// Under the sanitizers 48 kHz keeps the driven corner and the master at 0 on the 4x12, 22.05 kHz
// the driven corner untrimmed, and the other rates are left to the optimised build.
struct Sweep {
    double rate;
    std::size_t corners;  // the first this many of corners()
    bool both_cabinets;
    bool every_check;     // else untrimmed with no input alone
};

class AmpCorners : public orvik_test::PrivateCache {
protected:
    void voice(int v, const Sweep& sweep = {48000.0, corners().size(), true, true}) {
        std::vector<int> cabinets = {6};                              // 4x12
        if (sweep.both_cabinets && !sanitized()) cabinets.push_back(8);  // 8x10, ported below
        for (int cab : cabinets)
            for (std::size_t i = 0; i < sweep.corners; ++i) {
                const Corner& c = corners()[i];
                const std::string name = c.name;
                if (sanitized() && name != "driven" && name != "master 0") continue;
                AmpKnobs k = AmpKnobs{}.with("amp_voice", v).with("cab_speakers", cab);
                if (cab == 8) k = k.with("cab_back", 3);
                for (const auto& [knob, value] : c.knobs) k = k.with(knob, value);
                const std::string what = "voice " + std::to_string(v) + " cab " + std::to_string(cab) + " " + name +
                                         " at " + std::to_string(static_cast<int>(sweep.rate)) + " Hz";
                if (sweep.every_check) {
                    one(k, sweep.rate, what, expect(v, name));
                } else {
                    auto amp = Amp::build(k.lookup(), sweep.rate, {});
                    ASSERT_TRUE(amp.has_value()) << what;
                    still(*amp, what);
                }
            }
    }

    static void still(const Amp& amp, const std::string& what) {
        const Still s = untrimmed_still(amp);
        EXPECT_LT(s.cone, kStill) << what;
        EXPECT_EQ(s.failures, 0u) << what;
    }

    void one(const AmpKnobs& k, double rate, const std::string& what, Expect e) {
        auto made = Amp::make(k.lookup(), rate, {});
        ASSERT_TRUE(made.has_value()) << what;
        still(*made, what);

        // No input: quiet once the start from the operating point has passed, and at rest.
        Amp unplayed = *made;
        const auto phrase = orvik::reference_phrase(rate);
        std::vector<double> own(phrase->size(), 0.0);
        const Quiet q = play_silence(unplayed, 3.0, 0.5, &own);
        EXPECT_LT(q.loudest_after, kQuiet) << what;
        EXPECT_LE(q.rest_after, 3.0) << what;

        // The phrase: every sample solved, trimmed to the dry phrase's loudness. What the
        // amplifier plays by itself over as long (its energy) is not the phrase's.
        Amp amp = *made;
        std::vector<double> out = *phrase;
        amp.process(out);
        EXPECT_EQ(amp.newton_failures(), 0u) << what;
        const auto energy = [](double db) { return std::pow(10.0, db / 10.0); };
        const double level = 10.0 * std::log10(energy(orvik::loudness(out, rate)) - energy(orvik::loudness(own, rate))) -
                             orvik::loudness(*phrase, rate);
        const double wanted = k.values.at("amp_level");
        if (e == Expect::level) {
            EXPECT_NEAR(level, wanted, 0.01) << what;
        } else {
            EXPECT_LT(level, wanted - 0.01) << what;
            EXPECT_GT(level, wanted - kAllLowBelow) << what;
        }

        // After it: dies away and rests.
        const Quiet after = play_silence(amp, 3.0, 3.0);
        EXPECT_LE(after.rest_after, 3.0) << what;
        EXPECT_EQ(amp.newton_failures(), 0u) << what;
    }
};

TEST_F(AmpCorners, Clean) { voice(0); }
TEST_F(AmpCorners, WarmCombo) { voice(1); }
TEST_F(AmpCorners, Crunch) { voice(2); }
TEST_F(AmpCorners, HighGain) { voice(3); }
TEST_F(AmpCorners, BassTube) { voice(4); }
TEST_F(AmpCorners, BassClean) { voice(5); }

// Every other rate a host or a sound card sets: from 22.05 kHz, whose preamplifier steps are twice
// as long as at 48 kHz, to 192 kHz, where the preamplifier is no longer oversampled and the link
// to the power stage steps four times as often.
class AmpCornersAtRate : public AmpCorners, public testing::WithParamInterface<std::tuple<double, int>> {};

TEST_P(AmpCornersAtRate, Corners) {
    const auto [rate, v] = GetParam();
    if (sanitized() && rate != 22050.0) GTEST_SKIP() << "48 and 22.05 kHz under the sanitizers";
    voice(v, {rate, kEveryRateCorners, false, rate == 44100.0});
}

INSTANTIATE_TEST_SUITE_P(Rates, AmpCornersAtRate,
                         testing::Combine(testing::Values(22050.0, 32000.0, 44100.0, 88200.0, 96000.0, 176400.0,
                                                          192000.0),
                                          testing::Range(0, 6)),
                         [](const testing::TestParamInfo<std::tuple<double, int>>& info) {
                             return "voice" + std::to_string(std::get<1>(info.param)) + "_" +
                                    std::to_string(static_cast<int>(std::get<0>(info.param)));
                         });

// A trim is measured from the phrase, not from what the amplifier plays by itself: a master at 0
// leaves the phrase at the inverter's input 80 dB down, and the trim brings it up, but never the
// amplifier's own output.
TEST_F(AmpCorners, TrimLevelsThePhraseNotTheAmplifiersOwnOutput) {
    for (int v : {2, 3}) {
        const auto k = AmpKnobs{}.with("amp_voice", v).with("amp_master", 0);
        auto amp = Amp::build(k.lookup(), 48000.0, {});
        ASSERT_TRUE(amp.has_value());
        const auto pair = orvik::measure_trim(*amp);
        ASSERT_TRUE(pair.has_value());
        Amp own = *amp;
        double settled = 0.0;
        const auto n = orvik::reference_phrase(48000.0)->size();
        for (std::size_t i = 0; i < n; ++i) {
            const double y = own.miked_sample(0.0);
            if (i >= n / 2) settled = std::max(settled, std::abs(y));
        }
        EXPECT_LE(settled * pair->trim_gain, kQuiet) << v;
        EXPECT_GT(pair->trim_gain, 10.0) << v;  // the phrase itself is raised
    }
}

}  // namespace
