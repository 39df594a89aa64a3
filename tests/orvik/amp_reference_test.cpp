#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "amp_knobs.hpp"
#include "korvane_base/simd.hpp"
#include "orvik/amp.hpp"
#include "orvik/trim.hpp"
#include "support/built_paths.hpp"

// The six voices' power stages against a stored run of the solver before its speed work, and the
// vector and portable kernels against each other. Faster or more exact solving may move a sample
// only by what the solver's tolerances allow, never by a change of sound; the one circuit change
// since that run is bounded on its own.
namespace {

using orvik::Amp;
using orvik_test::AmpKnobs;

constexpr double kRate = 48000.0;
constexpr int kVoices = 6;
// Every 16th sample of the trim phrase at 48 kHz: the loudspeaker's voltage, in volts.
constexpr std::size_t kEvery = 16;
constexpr std::size_t kStored = 4800;
// The largest difference allowed, in volts. The solver stops once a port equation holds to 2 µV
// and accepts steps it has not re-evaluated; how that difference carries through the circuit's
// states is bounded here 100 dB below the loudest voice's 15 V peaks.
constexpr double kVolts = 1.5e-4;
// Crunch's gain triode is reached through a line of 264k where the stored run had 220k (at 220k
// the stage rang by itself with its volume at 10): a change of the line's own parasitic
// inductance and capacitance, bounded 42 dB below the voice's 13.5 V peaks.
constexpr double kCrunchVolts = 0.1;
constexpr int kCrunch = 2;

std::vector<double> stored(int voice) {
    std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/tests/orvik/data/amp_cone_reference.f64", std::ios::binary);
    std::vector<double> all(kStored * kVoices);
    in.read(reinterpret_cast<char*>(all.data()), static_cast<std::streamsize>(all.size() * sizeof(double)));
    if (!in) ADD_FAILURE() << "the stored run cannot be read";
    return {all.begin() + voice * kStored, all.begin() + (voice + 1) * kStored};
}

Amp built(int voice) {
    auto amp = Amp::build(AmpKnobs{}.with("amp_voice", voice).lookup(), kRate);
    if (!amp) {
        ADD_FAILURE() << amp.error();
        std::abort();
    }
    return std::move(*amp);
}

std::vector<double> cone(int voice) {
    Amp amp = built(voice);
    const auto& phrase = *orvik::reference_phrase(kRate);
    std::vector<double> out;
    for (std::size_t i = 0; i < phrase.size(); ++i) {
        const double y = amp.sample(phrase[i]);
        if (i % kEvery == 0) out.push_back(y);
    }
    EXPECT_EQ(amp.newton_failures(), 0u) << "voice " << voice;
    return out;
}

TEST(AmpReference, EveryVoiceStaysWithinTheSolversToleranceOfTheStoredRun) {
    for (int voice = 0; voice < kVoices; ++voice) {
        const auto want = stored(voice);
        const auto got = cone(voice);
        ASSERT_EQ(got.size(), want.size());
        double worst = 0.0, peak = 0.0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            worst = std::max(worst, std::abs(got[i] - want[i]));
            peak = std::max(peak, std::abs(want[i]));
        }
        const double below = worst > 0.0 ? 20.0 * std::log10(peak / worst) : INFINITY;
        std::printf("voice %d: largest difference %.3g V, %.1f dB below its %.1f V peak\n", voice, worst, below,
                    peak);
        EXPECT_LE(worst, voice == kCrunch ? kCrunchVolts : kVolts) << "voice " << voice;
    }
}

// The whole amplifier, with the vector kernels and with the portable ones: the same bits.
TEST(AmpReference, VectorAndPortableKernelsPlayTheSameBits) {
    const auto& phrase = *orvik::reference_phrase(kRate);
    for (int voice = 0; voice < kVoices; ++voice) {
        std::vector<std::vector<double>> runs;
        for (bool portable : {false, true}) {
            korvane_base::simd::force_portable(portable);
            Amp amp = built(voice);
            std::vector<double> x(phrase.begin(), phrase.begin() + 24000);
            amp.process(x);
            runs.push_back(std::move(x));
        }
        korvane_base::simd::force_portable(false);
        EXPECT_TRUE(runs[0] == runs[1]) << "voice " << voice;
    }
}

}  // namespace
