#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "amp_knobs.hpp"
#include "private_cache.hpp"
#include "orvik/amp.hpp"
#include "orvik/trim.hpp"
#include "support/alloc_counter.hpp"

namespace {

using orvik::Amp;
using orvik::Switches;
using orvik_test::AmpKnobs;
using orvik_test::switches;

class AmpProcess : public orvik_test::PrivateCache {};

Amp built(const AmpKnobs& k, double rate, const Switches& sw = {}) {
    auto amp = Amp::build(k.lookup(), rate, sw);
    if (!amp) {
        ADD_FAILURE() << amp.error();
        std::abort();
    }
    return std::move(*amp);
}

Amp made(const AmpKnobs& k, double rate = 48000, const Switches& sw = {}) {
    auto amp = Amp::make(k.lookup(), rate, sw);
    if (!amp) {
        ADD_FAILURE() << "no amplifier";
        std::abort();
    }
    return std::move(*amp);
}

std::vector<double> tone(std::size_t n, double level = 0.3, double hz = 220.0, double rate = 48000) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = level * std::sin(2.0 * std::numbers::pi * hz * i / rate);
    return x;
}

std::vector<double> zeros(std::size_t n) { return std::vector<double>(n, 0.0); }

// Runs x through the amplifier in blocks of `block` samples.
std::vector<double> run(Amp& amp, std::vector<double> x, std::size_t block = 1024) {
    for (std::size_t at = 0; at < x.size(); at += block)
        amp.process(std::span<double>(x).subspan(at, std::min(block, x.size() - at)));
    return x;
}

// Zeros one at a time until the quiet count reaches the rest length; how many that took.
std::size_t quiet_until_rest(Amp& amp) {
    std::size_t n = 0;
    for (double x = 0.0; !amp.at_rest(); ++n, x = 0.0) amp.process(std::span<double>(&x, 1));
    return n;
}

double rms_db(std::span<const double> x) {
    double s = 0.0;
    for (double v : x) s += v * v;
    return 10.0 * std::log10(s / static_cast<double>(x.size()));
}

TEST_F(AmpProcess, MakeNeedsAmpOnAtOneHalf) {
    EXPECT_FALSE(Amp::make(AmpKnobs{}.with("amp_on", 0.49).lookup(), 48000, {}).has_value());
    const auto amp = Amp::make(AmpKnobs{}.with("amp_on", 0.5).lookup(), 48000, {});
    ASSERT_TRUE(amp.has_value());
    // Made at its operating point, untouched, with a usable trim.
    EXPECT_TRUE(amp->untouched());
    EXPECT_TRUE(orvik::usable({amp->output_gain(), amp->direct_gain()}));
    // An amplifier that cannot be assembled is absent.
    EXPECT_FALSE(Amp::make(AmpKnobs{}.lookup(), 0.0, {}).has_value());
}

TEST_F(AmpProcess, EmptyBlockAndCopies) {
    Amp amp = made(AmpKnobs{}.with("amp_voice", 2));
    run(amp, tone(3000));
    const std::vector<double> before = amp.state();
    amp.process({});
    EXPECT_EQ(amp.state(), before);

    Amp copy = amp;
    const auto x = tone(5000, 0.5, 330.0);
    EXPECT_EQ(run(copy, x), run(amp, x));
}

TEST_F(AmpProcess, LevelScalesTheTrimmedOutput) {
    Amp flat = made(AmpKnobs{});
    Amp louder = made(AmpKnobs{}.with("amp_level", 6.0));
    EXPECT_EQ(louder.output_gain() / louder.level(), flat.output_gain() / flat.level());  // one pair
    const auto x = tone(4000);
    const auto a = run(flat, x), b = run(louder, x);
    const double g = std::pow(10.0, 6.0 / 20.0);
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(b[i], g * a[i], 1e-12 * std::abs(g * a[i]) + 1e-300) << i;
}

TEST_F(AmpProcess, DirectBlend) {
    // All direct: the input after the pickup gain, delayed by a fractional delay (linear
    // interpolation between the two samples around n - D), times both gains.
    Amp amp = made(AmpKnobs{}.with("amp_di", 1.0).with("pickup_level", 3.0));
    const auto x = tone(3000, 0.2, 440.0);
    const auto y = run(amp, x, 37);
    const double gain = std::pow(10.0, 3.0 / 20.0) * amp.direct_gain() * amp.output_gain();
    const double d = amp.direct_delay();
    const auto at = [&](double t) {
        if (t < 0.0) return 0.0;
        const auto i = static_cast<std::size_t>(std::floor(t));
        const double f = t - std::floor(t);
        return x[i] * (1.0 - f) + (i + 1 < x.size() ? x[i + 1] : 0.0) * f;
    };
    for (std::size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(y[n], gain * at(n - d), 1e-12) << n;

    // Without a direct share the delay line is never written.
    Amp plain = made(AmpKnobs{});
    run(plain, x);
    EXPECT_EQ(plain.direct_line().position(), 0u);
    EXPECT_EQ(amp.direct_line().position(), x.size() % amp.direct_line().length());
}

TEST_F(AmpProcess, SilenceAfterMakeIsSimulatedThenRests) {
    Amp amp = made(AmpKnobs{});
    ASSERT_EQ(amp.rest_length(), 14400u);
    // The operating point's first few milliseconds are not quite quiet; from there on the count
    // runs up to the rest length with every zero simulated.
    EXPECT_GE(quiet_until_rest(amp), 14400u);
    EXPECT_FALSE(amp.idle());
    EXPECT_EQ(amp.silence(), 14400u);
    EXPECT_EQ(amp.rest_model()->rounds, 0u);

    // The next zero hands over to the coarse circuits (one round) and plays exact zeros.
    const auto y = run(amp, zeros(2000));
    EXPECT_TRUE(amp.idle());
    EXPECT_FALSE(amp.untouched());
    EXPECT_GE(amp.rest_model()->rounds, 1u);
    for (double v : y) ASSERT_EQ(v, 0.0);

    // With a rest length of 0 the first zero idles an untouched amplifier: nothing to hand over.
    Amp at_once = made(AmpKnobs{}, 48000, switches({{"ORVIK_REST", "0"}}));
    const auto z = run(at_once, zeros(500));
    EXPECT_TRUE(at_once.idle());
    EXPECT_TRUE(at_once.untouched());
    EXPECT_EQ(at_once.rest_model()->rounds, 0u);
    for (double v : z) ASSERT_EQ(v, 0.0);
    // Nor anything to read back: the first sound plays from the operating point.
    Amp fresh = made(AmpKnobs{}, 48000, switches({{"ORVIK_REST", "0"}}));
    const auto x = tone(300);
    EXPECT_EQ(run(at_once, x), run(fresh, x));
}

TEST_F(AmpProcess, WakesInTheSampleThatSounds) {
    Amp amp = made(AmpKnobs{});
    run(amp, zeros(3 * 48000));
    ASSERT_TRUE(amp.idle());
    auto x = zeros(1024);
    x[500] = 0.25;
    const auto y = run(amp, x);
    for (std::size_t i = 0; i < 500; ++i) ASSERT_EQ(y[i], 0.0) << i;
    EXPECT_FALSE(amp.idle());
    EXPECT_EQ(amp.silence(), 0u);
    // The pulse enters the cabinet at once; its first tap sounds in that sample.
    EXPECT_NE(y[500], 0.0);
}

TEST_F(AmpProcess, IdleBlocksCarryTheirRemainder) {
    Amp amp = made(AmpKnobs{});
    quiet_until_rest(amp);
    const auto& rest = *amp.rest_model();
    ASSERT_EQ(rest.k, 16u);
    // Blocks of 37 idle samples: a round of 4 steps every 56, the rest carried over.
    std::uint64_t idle = 0;
    for (int b = 0; b < 40 && !rest.done; ++b) {
        run(amp, zeros(37));
        idle += 37;
        ASSERT_EQ(rest.idle, idle % 56) << b;
        ASSERT_EQ(rest.rounds, 1 + idle / 56) << b;
        ASSERT_EQ(rest.steps, 1 + 4 * (idle / 56)) << b;
    }
}

TEST_F(AmpProcess, DoneAfterSixHundredStillRounds) {
    Amp amp = made(AmpKnobs{});
    quiet_until_rest(amp);
    run(amp, zeros(1));
    const auto& rest = *amp.rest_model();
    // One round per block of 56 idle samples: done is decided at the 600th still round in a row.
    std::uint64_t rounds_at_done = 0;
    for (int b = 0; b < 20 * 48000 / 56 && !rest.done; ++b) {
        const std::uint64_t still = rest.still_rounds;
        run(amp, zeros(56));
        if (!rest.done) ASSERT_LT(rest.still_rounds, 600u);
        else {
            EXPECT_EQ(still, 599u);
            rounds_at_done = rest.rounds;
        }
    }
    ASSERT_TRUE(rest.done);
    EXPECT_EQ(rest.still_rounds, 600u);
    // Once done, idling only counts.
    run(amp, zeros(48000));
    EXPECT_EQ(rest.rounds, rounds_at_done);
}

TEST_F(AmpProcess, SomeAmplifiersNeverIdle) {
    const struct {
        double rate;
        std::map<std::string, std::string> set;
    } cases[] = {
        {48000, {{"ORVIK_NOREST", ""}}},
        {48000, {{"ORVIK_ACMAINS", ""}}},
        {48000, {{"ORVIK_SUPDIV", "2"}}},
        {96000, {}},
    };
    for (const auto& c : cases) {
        Amp amp = built(AmpKnobs{}, c.rate, switches(c.set));
        EXPECT_FALSE(amp.has_rest_model()) << c.rate;
        run(amp, zeros(static_cast<std::size_t>(0.5 * c.rate)));
        EXPECT_FALSE(amp.idle()) << c.rate;
        EXPECT_FALSE(amp.untouched()) << c.rate;
    }
}

// What the coarse circuits settle during a silence is what simulating it would have reached: the
// note after it plays as it does when every silent sample is simulated.
TEST_F(AmpProcess, ToneAfterSilenceMatchesFullSimulation) {
    for (int voice : {0, 3}) {
        const AmpKnobs k = AmpKnobs{}.with("amp_voice", voice);
        Amp rested = built(k, 48000);
        Amp simulated = built(k, 48000, switches({{"ORVIK_NOREST", ""}}));
        const auto x = [] {
            auto v = zeros(2 * 48000);
            const auto t = tone(24000, 0.4, 196.0);
            v.insert(v.end(), t.begin(), t.end());
            return v;
        }();
        const auto a = run(rested, x), b = run(simulated, x);
        const std::span<const double> ta(a.data() + 2 * 48000, 24000), tb(b.data() + 2 * 48000, 24000);
        EXPECT_NEAR(rms_db(ta), rms_db(tb), 0.5) << voice;
        EXPECT_NEAR(rms_db(ta.first(2400)), rms_db(tb.first(2400)), 0.5) << voice;
    }
}

TEST_F(AmpProcess, ProcessAllocatesNothing) {
    for (const bool debug : {false, true}) {
        Amp amp = made(AmpKnobs{}, 48000, debug ? switches({{"ORVIK_COARSEDBG", ""}}) : Switches{});
        auto playing = tone(4096);
        auto silence = zeros(48000);
        auto short_silence = zeros(3000);
        testing::internal::CaptureStderr();
        korvane_test::Tally tally;
        {
            korvane_test::CountAllocations count;
            amp.process(playing);        // running
            amp.process(silence);        // entering rest, idling, catching up
            amp.process(short_silence);  // idle
            amp.process(playing);        // waking
            amp.process(silence);        // running, resting again
            tally = count.tally();
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(tally, korvane_test::Tally{}) << debug;
        if (!debug) {
            EXPECT_EQ(err, "");
            continue;
        }
        // The first eight rounds of each rest and every hundredth print their line.
        const std::regex line(R"(coarse round +(\d+): moved \d\.\d{3}e[-+]\d+ V)");
        std::istringstream in(err);
        std::string l;
        std::vector<int> rounds;
        while (std::getline(in, l)) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, line)) << l;
            ASSERT_EQ(l.find(':'), 18u) << l;  // the round number right-aligned in 5 columns
            rounds.push_back(std::stoi(m[1]));
        }
        ASSERT_GE(rounds.size(), 16u);
        for (int r = 1; r <= 8; ++r) EXPECT_EQ(rounds[r - 1], r);
        for (int r : rounds) EXPECT_TRUE(r <= 8 || r % 100 == 0) << r;
    }
}

TEST_F(AmpProcess, Deterministic) {
    const AmpKnobs k = AmpKnobs{}.with("amp_voice", 3).with("amp_tight", 80.0).with("amp_di", 0.3);
    const auto& phrase = *orvik::reference_phrase(48000);
    Amp a = made(k), b = made(k);
    // Half a second of the phrase twice, with a silence long enough to rest and wake between.
    std::vector<double> x(phrase.begin(), phrase.begin() + 24000);
    x.insert(x.end(), 30000, 0.0);
    x.insert(x.end(), phrase.begin(), phrase.begin() + 24000);
    Amp whole = a;
    const auto one_call = run(whole, x, x.size());
    for (std::size_t block : {1, 37, 1024}) {
        Amp copy = a;
        EXPECT_EQ(run(copy, x, block), one_call) << block;
    }
    EXPECT_EQ(run(b, x, x.size()), one_call);
}

}  // namespace
