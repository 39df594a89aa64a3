/*
 * Builds guitar amplifier models from knobs, switches and a sample rate, then checks what was
 * built and how it plays. Most tests go through build, which gives a finished Amp or ends the
 * program; the error test hands circuit texts to Amp::assemble instead, so that it can damage one
 * at a time. The later tests compare copies sample by sample and run the voices on the cabinets,
 * looking for finite output and no failed solves.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include "amp_knobs.hpp"
#include "orvik/amp.hpp"
#include "orvik/split/parts.hpp"
#include "orvik/trim.hpp"
#include "orvik/voices/power_stage.hpp"
#include "support/alloc_counter.hpp"

namespace {

using orvik::Amp;
using orvik::Switches;
using orvik_test::AmpKnobs;
using orvik_test::switches;

// Without an Amp there is nothing to return, so a failed build aborts the whole test program after
// EXPECT_TRUE has reported the error. Tests that expect an error call Amp::assemble instead.
Amp build(const AmpKnobs& k, double rate, const Switches& sw = {}) {
    auto amp = Amp::build(k.lookup(), rate, sw);
    EXPECT_TRUE(amp.has_value()) << (amp ? "" : amp.error());
    if (!amp) std::abort();
    return std::move(*amp);
}

// Decided at compile time by the macro that GCC defines for the address sanitizer.
// EveryVoiceAndCabinet uses it to choose its shorter list of cases.
bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

TEST(AmpBuild, Record) {
    // In the first two rows rate times factor is 96000 and rate over divider is 48000, so doubling
    // the rate halves the one and doubles the other. A rest model is expected only with a divider
    // of 1 and neither ORVIK_ACMAINS nor ORVIK_NOREST set. A requested divider of 0 gives 1.
    const struct {
        double rate;
        std::map<std::string, std::string> set;
        unsigned factor, divider;
        bool rest;
    } cases[] = {
        {48000, {}, 2, 1, true},
        {96000, {}, 1, 2, false},
        {48000, {{"ORVIK_ACMAINS", ""}}, 2, 1, false},
        {48000, {{"ORVIK_SUPDIV", "2"}}, 2, 2, false},
        {48000, {{"ORVIK_SUPDIV", "0"}}, 2, 1, true},
        {48000, {{"ORVIK_NOREST", ""}}, 2, 1, false},
    };
    for (const auto& c : cases) {
        const Amp amp = build(AmpKnobs{}, c.rate, switches(c.set));
        EXPECT_EQ(amp.oversampling(), c.factor) << c.rate;
        EXPECT_EQ(amp.divider(), c.divider) << c.rate;
        EXPECT_EQ(amp.has_rest_model(), c.rest) << c.rate;
    }
}

TEST(AmpBuild, CabinetRestAndInput) {
    // The tap count is a power of two that grows with the rate, so the response lasts about as
    // long at each: 1024 / 22050 is 46 ms and 4096 / 96000 is 43 ms.
    const struct {
        double rate;
        std::size_t taps;
    } cases[] = {{22050, 1024}, {44100, 2048}, {48000, 2048}, {96000, 4096}};
    for (const auto& c : cases) EXPECT_EQ(build(AmpKnobs{}, c.rate).cabinet_taps(), c.taps) << c.rate;
    const Amp plain = build(AmpKnobs{}, 48000);
    // 14400 samples are 0.3 s at 48000.
    EXPECT_EQ(plain.rest_length(), 14400u);
    EXPECT_EQ(build(AmpKnobs{}, 48000, switches({{"ORVIK_REST", "0"}})).rest_length(), 0u);
    // The low cut is off at 1.0 and on at 1.5, so a neutral knob adds no filter.
    EXPECT_FALSE(build(AmpKnobs{}.with("amp_tight", 1.0), 48000).low_cut());
    EXPECT_TRUE(build(AmpKnobs{}.with("amp_tight", 1.5), 48000).low_cut());
    // The direct signal waits 11 samples for the oversamplers and 5 cm of air at 343 m/s.
    EXPECT_DOUBLE_EQ(plain.direct_delay(), 11.0 + 0.05 / 343.0 * 48000);
}

TEST(AmpBuild, Errors) {
    const auto& voice = orvik::voices::voice_for(0);
    const AmpKnobs k;
    const auto cab = orvik::cab::Cabinet::from_knobs(k.lookup());
    const std::string power = orvik::voices::power_stage_text(voice, cab, {});
    const std::string pre = orvik::voices::preamp_text(voice, 0);
    const std::string supply = voice.supply.netlist_as(0.4, false);
    // Gives the error text, or "built" on success, so an unexpected success shows up as a plain
    // mismatch. The cabinet, knobs and rate stay fixed; only the texts and the voice change.
    const auto fails = [&](const Amp::Texts& texts, const orvik::voices::Voice& v = orvik::voices::voice_for(0)) {
        auto amp = Amp::assemble(v, cab, texts, k.lookup(), 48000, {});
        return amp ? std::string("built") : amp.error();
    };
    // Works on its own copy of the text and erases the line with its newline, hence the + 1. If
    // the line isn't there, EXPECT_NE names it and erase then throws, so these strings must match
    // the generated text exactly.
    const auto without = [](std::string text, const std::string& line) {
        const auto at = text.find(line);
        EXPECT_NE(at, std::string::npos) << line;
        return text.erase(at, line.size() + 1);
    };
    EXPECT_EQ(fails({pre, without(power, "O cone spk3 0"), supply}), "no output cone");
    EXPECT_EQ(fails({pre, power, without(supply, "I l3 0 b3 in=l3")}), "no input l3");
    EXPECT_EQ(fails({without(pre, "O ib5 I(vb5)"), power, supply}), "no output ib5");
    // The texts still come from the real voice, so the tube's name is the one thing that can fail.
    auto strange = voice;
    strange.out_valve = "6X9";
    EXPECT_EQ(fails({pre, power, supply}, strange), "an unknown output tube");
    // This resistor line has no value. Parsing it directly gives the expected message, and
    // assemble's error must begin with it but may add to it.
    const std::string bad_line = pre + "R broken a\n";
    auto direct = orvik::split::Parts::parse(bad_line, k.lookup());
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(fails({bad_line, power, supply}).substr(0, direct.error().size()), direct.error());
    // The undamaged texts must build; otherwise the errors above might not come from the edits.
    EXPECT_EQ(fails({pre, power, supply}), "built");
}

TEST(AmpBuild, CoarseRecord) {
    const Amp amp = build(AmpKnobs{}, 48000);
    ASSERT_TRUE(amp.has_rest_model());
    const auto& c = *amp.rest_model();
    EXPECT_EQ(c.k, 16u);
    // Each line between blocks carries two waves, and both are part of the state.
    const std::size_t waves = 2 * (c.pre.lines.size() + c.power.lines.size());
    std::size_t states = c.supply.nx + waves;
    for (const auto* circuit : {&c.pre, &c.power})
        for (const auto& b : circuit->blocks) states += b.nx;
    EXPECT_EQ(c.size(), states);
    EXPECT_EQ(amp.state().size(), states);  // the fine circuits have the same layout
    // r per circuit: 16 for the supply, 32 for the preamplifier at L = 2, 16 for the power stage.
    std::size_t j = 0;
    // Walks one circuit's part of the state, first the blocks' states and then the line waves. It
    // moves the shared index j on, so the supply loop, the preamplifier and the power stage must
    // run in the order in which the state is laid out. The factors are r to the power sigma and
    // its reciprocal: for r = 16 and sigma = 0.5 they would be 4 and 0.25.
    const auto check = [&](const orvik::split::Circuit* circuit, double r) {
        for (const auto& b : circuit->blocks)
            for (std::size_t x = 0; x < b.nx; ++x, ++j) {
                EXPECT_DOUBLE_EQ(c.r_sigma[j], std::pow(r, c.sigma[j])) << j;
                EXPECT_DOUBLE_EQ(c.r_neg_sigma[j] * c.r_sigma[j], 1.0) << j;
            }
        for (std::size_t w = 0; w < 2 * circuit->lines.size(); ++w, ++j) {
            // Line waves aren't scaled: with sigma 0, r to the power sigma is 1 for any r.
            EXPECT_EQ(c.sigma[j], 0.0);
            EXPECT_EQ(c.scale[j], 1.0);
            EXPECT_EQ(c.r_sigma[j], 1.0);
        }
    };
    for (; j < c.supply.nx; ++j) EXPECT_DOUBLE_EQ(c.r_sigma[j], std::pow(16.0, c.sigma[j]));
    check(&c.pre, 32.0);
    check(&c.power, 16.0);
    // Shows that the walk covered the whole state, with no entry left unchecked.
    EXPECT_EQ(j, states);
}

TEST(AmpBuild, LoadsDiagnostics) {
    // GoogleTest allows one stderr capture at a time, so the first text is fetched before the
    // second capture starts. The Amp itself is dropped, because the lines are written while it is
    // being built.
    testing::internal::CaptureStderr();
    build(AmpKnobs{}, 48000, switches({{"ORVIK_LOADS", ""}}));
    const std::string dc = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    build(AmpKnobs{}, 48000, switches({{"ORVIK_LOADS", ""}, {"ORVIK_ACMAINS", ""}}));
    const std::string ac = testing::internal::GetCapturedStderr();
    // Counts matches at the start of a line only: "mains a\nx mains b\nmains c" gives 2. Stepping
    // at by one after a match keeps the search from finding the same place again.
    const auto count = [](const std::string& t, const std::string& start) {
        int n = 0;
        for (std::size_t at = 0; (at = t.find(start, at)) != std::string::npos; ++at) n += at == 0 || t[at - 1] == '\n';
        return n;
    };
    EXPECT_EQ(count(dc, "sag: ac source "), 1) << dc;
    EXPECT_EQ(count(dc, "mains "), 3) << dc;
    EXPECT_EQ(count(ac, "sag: "), 0) << ac;
    EXPECT_EQ(count(ac, "mains "), 3) << ac;
    EXPECT_NE(dc.find(": dc rails ["), std::string::npos);
}

TEST(AmpBuild, Deterministic) {
    const AmpKnobs k = AmpKnobs{}.with("amp_voice", 2).with("cab_speakers", 4);
    // Two separate builds from the same knobs must agree exactly, with no tolerance.
    const Amp a = build(k, 48000), b = build(k, 48000);
    EXPECT_EQ(a.state(), b.state());
    EXPECT_EQ(a.rails(), b.rails());
    EXPECT_EQ(a.bias(), b.bias());

    // A copy plays on exactly where the original stands, and a sample allocates nothing.
    Amp c = a;
    Amp d = a;
    // Created after both copies, so that it measures the loop alone.
    korvane_test::CountAllocations count;
    for (int i = 0; i < 500; ++i) {
        const double x = 0.2 * std::sin(0.05 * i);
        ASSERT_EQ(c.sample(x), d.sample(x)) << i;
    }
    EXPECT_EQ(count.count(), 0u);
}

// Every voice on every cabinet reaches a sane operating point and plays silence and the trim's
// phrase with finite output and without a failed Newton solve; under the sanitizers one cabinet
// per voice (CI's budget).
TEST(AmpBuild, EveryVoiceAndCabinet) {
    struct Case {
        int voice, speakers;
        double rate;
    };
    std::vector<Case> cases;
    for (int v = 0; v <= 5; ++v) {
        if (sanitized()) {
            // (v * 2) % 9 gives cabinets 0, 2, 4, 6, 8 and 1 for voices 0 to 5, so six different
            // ones are still covered. The full list has 66 cases: 9 cabinets and 2 further rates
            // for each of 6 voices.
            cases.push_back({v, (v * 2) % 9, 48000});
            continue;
        }
        for (int s = 0; s <= 8; ++s) cases.push_back({v, s, 48000});
        cases.push_back({v, 2, 44100});
        cases.push_back({v, 2, 96000});
    }
    for (const auto& c : cases) {
        Amp amp = build(AmpKnobs{}.with("amp_voice", c.voice).with("cab_speakers", c.speakers), c.rate);
        const std::string what = "voice " + std::to_string(c.voice) + " cab " + std::to_string(c.speakers) + " at " +
                                 std::to_string(c.rate);
        for (double r : amp.rails()) EXPECT_TRUE(std::isfinite(r) && r > 0.0) << what;
        EXPECT_GT(amp.bias(), -150.0) << what;
        EXPECT_LT(amp.bias(), 0.0) << what;
        const int n = static_cast<int>(0.1 * c.rate);
        double out = 0.0;
        // A NaN or an infinity in any sample stays in the sum, so one check after the loop covers
        // them all.
        for (int i = 0; i < n; ++i) out += std::abs(amp.sample(0.0));
        EXPECT_TRUE(std::isfinite(out)) << what;
        EXPECT_EQ(amp.newton_failures(), 0u) << what;

        // Copied into a vector of its own because process overwrites it with the output. An energy
        // above 0 rules out an amplifier that stays finite by being silent.
        std::vector<double> phrase = *orvik::reference_phrase(c.rate);
        amp.process(phrase);
        double energy = 0.0;
        for (double v : phrase) energy += v * v;
        EXPECT_TRUE(std::isfinite(energy) && energy > 0.0) << what;
        EXPECT_EQ(amp.newton_failures(), 0u) << what;
    }
}

TEST(AmpBuild, EveryPowerStageSwitchParses) {
    const AmpKnobs k;
    // Sets one switch at a time and only parses the text, without building an Amp, so all 54 pairs
    // of voice and cabinet can be tried for each switch.
    for (const char* name : {"ORVIK_POWSPLIT", "ORVIK_DUMMY", "ORVIK_SPKRD", "ORVIK_NONFB"}) {
        const Switches sw = switches({{name, "1"}});
        for (int v = 0; v <= 5; ++v)
            for (int s = 0; s <= 8; ++s) {
                // with leaves k itself unchanged. The cabinet reaches the text through cab, so
                // parse can look up the plain knobs.
                const auto cab = orvik::cab::Cabinet::from_knobs(k.with("cab_speakers", s).lookup());
                const auto parts = orvik::split::Parts::parse(
                    orvik::voices::power_stage_text(orvik::voices::voice_for(v), cab, sw), k.lookup());
                EXPECT_TRUE(parts.has_value()) << name << " voice " << v << " cab " << s << ": "
                                               << (parts ? "" : parts.error());
            }
    }
}

}  // namespace
