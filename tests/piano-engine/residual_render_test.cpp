#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <vector>

#include "korvane_base/fft.hpp"
#include "piano-engine/note_fixture.hpp"
#include "piano-engine/piano_scenes.hpp"
#include "piano_engine/residual/residual.hpp"

using namespace piano_engine;
using note_fixture::FINAL;
using note_fixture::guitar;
using note_fixture::make;
using note_fixture::with;
using residual::BandEnvelope;
using residual::Envelopes;
using residual::Residual;

namespace {

// The measured documents' band edges on a table of its own, so the tests do not hang on the data.
Residual bands() {
    Residual r;
    r.band_edges = {40,     93,     156.5,  232.5,  323.5,  432.5,  562.9,   719.1,   906.1,   1130,    1398,    1718.9, 2103.2,
                    2563.2, 3113.9, 3773.3, 4562.7, 5507.9, 6639.5, 7994.3, 9616.3, 11558.3, 13883.4, 16667.2, 20000};
    return r;
}

Envelopes every_band(BandEnvelope e) {
    Envelopes out;
    out.fill(e);
    return out;
}

}  // namespace

TEST(ResidualRender, LengthFadeAndStereo) {
    const Residual r = bands();
    std::array<double, residual::BANDS> gains;
    gains.fill(1.0);
    const Envelopes env = every_band({-10, 0.01, -40, -20});
    for (double spread : {0.0, 1.0}) {
        const auto [left, right] = r.render_at(env, gains, 0.1, 7, 48000, spread, 1);
        ASSERT_EQ(left.size(), 19200u);  // 0.4 s
        EXPECT_EQ(right.size(), spread > 0 ? 19200u : 0u);
        EXPECT_EQ(left.back(), 0.0f);  // the 50 ms fade ends at zero
        double early = 0, faded = 0;
        for (std::size_t i = 16800 - 1200; i < 16800; ++i) early += left[i] * left[i];
        for (std::size_t i = 19200 - 1200; i < 19200; ++i) faded += left[i] * left[i];
        EXPECT_LT(faded, early / 3);
    }
    // The same arguments, the same samples; the spread leaves the first buffer as it is.
    EXPECT_EQ(r.render_at(env, gains, 0.1, 7, 48000, 0, 1).first, r.render_at(env, gains, 0.1, 7, 48000, 1, 1).first);
    // No reference level, no gain or no envelope: silence.
    for (const auto& [reference, gain] : {std::pair{0.0, 1.0}, std::pair{0.1, 0.0}}) {
        std::array<double, residual::BANDS> g;
        g.fill(gain);
        for (float s : r.render_at(env, g, reference, 7, 48000, 1, 1).first) ASSERT_EQ(s, 0.0f);
    }
    for (float s : r.render_at(Envelopes{}, gains, 0.1, 7, 48000, 1, 1).first) ASSERT_EQ(s, 0.0f);
}

TEST(ResidualRender, TimeScaleHalvesThePeakTimeAndDoublesTheSlopes) {
    const Residual r = bands();
    std::array<double, residual::BANDS> gains;
    gains.fill(0.5);
    const auto scaled = r.render_at(every_band({-12, 0.04, -60, -8}), gains, 0.2, 3, 44100, 1, 2);
    const auto plain = r.render_at(every_band({-12, 0.02, -120, -16}), gains, 0.2, 3, 44100, 1, 1);
    EXPECT_EQ(scaled, plain);
}

// The piano's own residual at the rates, spreads and time scales the engine meets, against
// fingerprints of the samples as first rendered: a faster render must keep every bit.
TEST(ResidualRender, GrandResidualKeepsItsSamples) {
    const Residual* grand = Residual::grand();
    ASSERT_NE(grand, nullptr);
    struct Case {
        std::uint8_t note;
        double velocity, rate, spread, time_scale;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {21, 30, 44100, 0.0, 1.0, 0xDFF9314F94BC6DF2ULL},   {60, 100, 48000, 1.0, 1.0, 0x11069890F526E630ULL},
        {84, 80, 48000, 0.4, 1.3, 0xFFDC2F26F523BF67ULL},   {108, 127, 96000, 0.7, 0.8, 0xA325CFF4A800308BULL},
        {40, 64, 32000, 1.0, 1.0, 0x195CD254A4F30AE2ULL},   {72, 10, 192000, 0.2, 1.0, 0xB2B35CEE8D37215CULL},
    };
    std::array<double, residual::BANDS> gains;
    for (std::size_t b = 0; b < gains.size(); ++b) gains[b] = 0.5 + 0.05 * static_cast<double>(b);
    residual::RenderScratch scratch(48000);
    std::vector<float> left, right;
    for (const Case& c : cases) {
        grand->render_into(grand->envelopes(c.note, c.velocity), gains, 0.1, 1234 + c.note, c.rate, c.spread, c.time_scale, scratch,
                           left, right);
        korvane_test::piano_scenes::Fingerprint f;
        f.add(left);
        f.add(right);
        EXPECT_EQ(f.h, c.hash) << "note " << int(c.note) << " at " << c.rate << " Hz: 0x" << std::hex << std::uppercase << f.h;
    }
}

// A residual rendered as it is played, in steps of any size, is the whole render bit for bit
// (against the fingerprinted whole render above), the plan's gain applied to each finished
// sample as a caller would apply it to the whole list; it never runs past its length.
TEST(ResidualRender, StreamInStepsIsTheWholeRender) {
    const Residual* grand = Residual::grand();
    ASSERT_NE(grand, nullptr);
    std::array<double, residual::BANDS> gains;
    for (std::size_t b = 0; b < gains.size(); ++b) gains[b] = 0.5 + 0.05 * static_cast<double>(b);
    residual::RenderScratch scratch(48000);
    struct Case {
        std::uint8_t note;
        double rate, spread;
        std::optional<double> gain;
        std::size_t step;
    };
    const Case cases[] = {{60, 48000, 1.0, std::nullopt, 1},   {84, 48000, 0.4, 0.73, 37},  {108, 44100, 0.0, std::nullopt, 300},
                          {72, 96000, 0.7, 1.9, 1024},          {21, 32000, 1.0, 0.5, 4096}};
    for (const Case& c : cases) {
        const Envelopes env = grand->envelopes(c.note, 90);
        std::vector<float> whole_left, whole_right;
        grand->render_into(env, gains, 0.1, 99 + c.note, c.rate, c.spread, 1.0, scratch, whole_left, whole_right);
        if (c.gain)
            for (auto* list : {&whole_left, &whole_right})
                for (float& x : *list) x = static_cast<float>(x * *c.gain);

        residual::Stream stream;
        stream.start(grand->plan(env, gains, 0.1, 99 + c.note, c.rate, c.spread, 1.0, c.gain));
        ASSERT_EQ(stream.length(), whole_left.size());
        std::vector<float> left, right;
        left.reserve(stream.length());
        right.reserve(stream.length());
        std::size_t asked = 0, calls = 0;
        while (!stream.done()) {
            asked += c.step;
            stream.render_until(asked, scratch, left, right);
            // Whole hops, never more than the length, and at least what was asked while it lasts.
            ASSERT_GE(left.size(), std::min(asked, stream.length()));
            ASSERT_LE(left.size(), stream.length());
            ASSERT_LT(++calls, 100000u);
        }
        EXPECT_EQ(left, whole_left) << int(c.note);
        EXPECT_EQ(right, whole_right) << int(c.note);
        stream.render_until(stream.length() + 1000, scratch, left, right);
        EXPECT_EQ(left.size(), stream.length());
        stream.stop();
        EXPECT_TRUE(stream.done());
        EXPECT_EQ(stream.length(), 0u);
    }
}

TEST(ResidualRender, PickTapAtFiveMilliseconds) {
    const Residual r = bands();
    const auto tap = r.pick_tap(every_band({-10, 0.01, -40, -20}), 1.0, 0.1, 9, 48000, 0.005);
    ASSERT_EQ(tap.size(), 1920u);
    // Its spectrum (zero-padded to the transform's 2048 points) holds next to nothing below 500 Hz.
    std::vector<double> x(8192, 0.0);
    for (std::size_t i = 0; i < tap.size(); ++i) x[i] = tap[i];
    std::vector<std::complex<double>> spectrum(4097);
    korvane_base::fft::RealFft<double>::plan(8192)->forward(x.data(), spectrum.data());
    double low = 0, all = 0;
    for (std::size_t k = 1; k < spectrum.size(); ++k) {
        const double p = std::norm(spectrum[k]);
        all += p;
        if (k * 48000.0 / 8192 < 300) low += p;
    }
    EXPECT_GT(all, 0.0);
    EXPECT_LT(low, 1e-3 * all);
}

namespace {

// The thump's working values: a nylon or steel guitar's strike with one plain partial before it.
struct Thumped {
    model::NoteSpec out;
    model::note::Work w;
};

Thumped thump(const model::Model& m, std::uint8_t note, std::uint8_t velocity) {
    auto w = note_fixture::staged(m, FINAL, note, velocity);
    w.pluck = m.pluck->choose(note, {});
    model::NoteSpec out;
    out.partials.push_back({200, 1, 1, 0, 0});
    out.strands.push_back(0);
    model::note::attack_residual(w, out);
    return {std::move(out), std::move(w)};
}

}  // namespace

TEST(GuitarThump, LevelsModesAndVariation) {
    const auto* nylon_rows = residual::body_thump("nylon");
    const auto* steel_rows = residual::body_thump("steel");
    if (!nylon_rows || !steel_rows || !Residual::guitar("nylon") || !Residual::guitar("steel")) GTEST_SKIP() << "no guitar tables";
    const double reference = std::sqrt(0.5 * (std::exp(-0.1) - std::exp(-1.0)) / 0.9);

    // Nylon: none from MIDI 40 to 47 (unmeasured, and no mode under 0.8 f0 up to 127.1 Hz).
    const auto nylon = make(with({{"body_vary", 0}, {"residual", 1}}), guitar("nylon"), false);
    for (int note = 40; note <= 47; ++note) EXPECT_EQ(thump(*nylon, static_cast<std::uint8_t>(note), 80).out.partials.size(), 1u) << note;
    // From 48 up five modes, at the measured level (48 takes 49's), without variation at body_vary 0.
    for (std::uint8_t note : {48, 60, 79}) {
        const auto [out, w] = thump(*nylon, note, 80);
        ASSERT_EQ(out.partials.size(), 6u) << int(note);
        const auto level = nylon_rows->level_db(note, w.vc);
        ASSERT_TRUE(level);
        const double modes[5][3] = {{101.7, 17.4, -17.0}, {197.5, 19.7, -11.2}, {248.3, 33.1, -18.7}, {319.2, 38.3, -36.8}, {408.3, 49.0, -24.9}};
        double energy = 0;
        for (const auto& mode : modes) {
            const double rate = std::numbers::pi * mode[0] / mode[1];
            if (mode[0] < 0.8 * w.f0) energy += std::pow(10, mode[2] / 10) / 2 * (1 - std::exp(-0.12 * rate)) / (0.12 * rate);
        }
        const double scale = reference * std::pow(10, *level / 20) * (nylon->global("knock") / 0.3) / std::sqrt(energy);
        for (std::size_t i = 0; i < 5; ++i) {
            const auto& p = out.partials[1 + i];
            EXPECT_EQ(p.frequency, modes[i][0]);
            EXPECT_NEAR(p.decay, std::numbers::pi * modes[i][0] / modes[i][1], 1e-12);
            EXPECT_NEAR(p.amplitude, scale * std::pow(10, modes[i][2] / 20), 1e-12 * p.amplitude);
            EXPECT_EQ(p.damper_decay, 0.0);
            EXPECT_EQ(p.phase, -std::numbers::pi / 2);
        }
    }
    EXPECT_EQ(nylon_rows->level_db(48, 80), nylon_rows->level_db(49, 80));

    // Steel: one velocity column, so every velocity thumps alike; the variation repeats with the seed.
    const auto steel = make(with({{"residual", 1}}), guitar("steel"), false);
    const auto soft = thump(*steel, 70, 30).out, hard = thump(*steel, 70, 120).out;
    ASSERT_EQ(soft.partials.size(), 5u);
    EXPECT_EQ(soft.partials, hard.partials);
    EXPECT_EQ(thump(*steel, 70, 30).out.partials, soft.partials);

    // air_q 2 makes the air mode ring twice as long as body_q 1 leaves it.
    const auto airy = make(with({{"residual", 1}, {"air_q", 2}, {"body_q", 1}}), guitar("steel"), false);
    EXPECT_NEAR(thump(*airy, 70, 100).out.partials[1].decay * 2, soft.partials[1].decay, 1e-12);
    EXPECT_EQ(thump(*airy, 70, 100).out.partials[2].decay, soft.partials[2].decay);
}
