#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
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

// The circuits' small-signal response at 48 kHz, from the input to the loudspeaker, at the
// voices' default knobs, in dB at third-octave centres from 20 Hz to 16 kHz: measured before the
// preamplifier's lines and the link were derived from the rate. How the solver splits a circuit
// is ours to choose; what the circuit does at 48 kHz is not.
constexpr std::array<double, 30> kThirdOctaves = {20,   25,   31.5, 40,   50,   63,   80,    100,   125,   160,
                                                  200,  250,  315,  400,  500,  630,  800,   1000,  1250,  1600,
                                                  2000, 2500, 3150, 4000, 5000, 6300, 8000,  10000, 12500, 16000};
constexpr double kResponseDb[kVoices][kThirdOctaves.size()] = {
    {13.29, 18.62, 23.52, 28.10, 32.05, 35.23, 34.65, 30.85, 26.59, 22.11, 18.28, 14.65, 11.11, 7.73, 4.86,
     2.21, -0.22, -2.25, -4.13, -6.13, -7.93, -9.78, -11.86, -14.37, -17.25, -20.81, -24.74, -28.72, -35.19, -45.56},
    {15.97, 19.08, 22.02, 24.91, 27.57, 30.14, 31.57, 30.26, 27.12, 23.11, 19.46, 15.83, 12.14, 8.49, 5.41,
     2.80, 0.94, -0.04, -0.50, -0.68, -0.71, -0.74, -0.94, -1.57, -2.84, -4.86, -7.31, -10.24, -16.22, -26.43},
    {5.88, 10.38, 14.72, 19.03, 22.83, 26.22, 28.31, 28.55, 27.64, 26.05, 24.34, 22.47, 20.44, 18.40, 16.75,
     15.49, 14.61, 13.94, 13.20, 12.14, 10.96, 9.63, 8.11, 6.37, 4.43, 1.98, -1.56, -7.02, -16.16, -28.73},
    {58.56, 62.89, 66.84, 70.66, 74.23, 77.83, 79.79, 78.60, 76.21, 73.56, 71.26, 69.02, 66.77, 64.66, 63.09,
     62.09, 61.75, 61.82, 61.89, 61.70, 61.19, 60.38, 59.27, 57.83, 56.16, 54.28, 52.52, 50.14, 41.31, 23.08},
    {15.99, 19.11, 22.05, 24.94, 27.60, 30.17, 31.60, 30.28, 27.13, 23.11, 19.44, 15.78, 12.04, 8.31, 5.11,
     2.32, 0.18, -1.19, -2.20, -3.19, -4.18, -5.37, -6.94, -9.15, -11.97, -15.64, -19.78, -24.25, -31.70, -43.40},
    {13.29, 18.62, 23.52, 28.10, 32.05, 35.23, 34.65, 30.85, 26.59, 22.11, 18.28, 14.65, 11.11, 7.73, 4.86,
     2.21, -0.22, -2.25, -4.13, -6.13, -7.93, -9.78, -11.86, -14.37, -17.25, -20.81, -24.74, -28.72, -35.19, -45.56},
};

// A 10 µV impulse: far below where High gain's stages bend (its response at ten times this
// differs by under 0.2 dB), far above the solver's 2 µV tolerance once amplified.
TEST(AmpReference, EveryVoicesSmallSignalResponseAt48kHzStaysWithinHalfADecibel) {
    constexpr double kImpulse = 1e-5;
    for (int voice = 0; voice < kVoices; ++voice) {
        // The impulse's response: the amplifier struck minus the amplifier left alone, from the
        // same start, over one second.
        Amp struck = built(voice), alone = struck;
        const auto n = static_cast<std::size_t>(kRate);
        std::vector<double> h(n);
        for (std::size_t i = 0; i < n; ++i) h[i] = (struck.sample(i == 0 ? kImpulse : 0.0) - alone.sample(0.0)) / kImpulse;
        for (std::size_t f = 0; f < kThirdOctaves.size(); ++f) {
            std::complex<double> sum = 0.0;
            const double w = 2.0 * std::numbers::pi * kThirdOctaves[f] / kRate;
            for (std::size_t i = 0; i < n; ++i) sum += h[i] * std::polar(1.0, -w * static_cast<double>(i));
            EXPECT_NEAR(20.0 * std::log10(std::abs(sum)), kResponseDb[voice][f], 0.5)
                << "voice " << voice << " at " << kThirdOctaves[f] << " Hz";
        }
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
