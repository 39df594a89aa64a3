#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "korvane/compare/load.hpp"
#include "korvane/files/wav_writer.hpp"
#include "korvane_core/audio/resample.hpp"
#include "support/float_bits.hpp"
#include "support/noise.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::compare::load;
using korvane::compare::Loaded;
using korvane::compare::Set;

struct Audio {
    std::vector<float> left, right;
};

// Writes 32-bit float WAV, which reads back bit for bit.
fs::path wav(const fs::path& path, const Audio& a, std::uint32_t rate) {
    const std::vector<std::span<const float>> channels{a.left, a.right};
    const auto written = korvane::wav::write(path, channels, rate, korvane::Format::f32);
    EXPECT_TRUE(written) << (written ? "" : written.error());
    return path;
}

Audio sine(std::size_t frames, double hz, double rate, double left_amp, double right_amp) {
    Audio a;
    for (std::size_t t = 0; t < frames; ++t) {
        const double s = std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(t) / rate);
        a.left.push_back(static_cast<float>(left_amp * s));
        a.right.push_back(static_cast<float>(right_amp * s));
    }
    return a;
}

Set piece(std::vector<fs::path> files, std::optional<fs::path> midi = std::nullopt) {
    Set set{"Piece", {}, midi};
    for (std::size_t i = 0; i < files.size(); ++i) set.versions.push_back({std::to_string(i + 1), files[i]});
    if (midi) set.versions.push_back({std::to_string(files.size() + 1) + " MIDI out", *midi});
    return set;
}

const std::vector<korvane::clips::Clip>& clips(const Loaded& l) { return l.engine->clips(); }

TEST(CompareLoad, OutputRateKeepsSamplesAndOtherRatesAreConverted) {
    korvane_test::TempFolder tmp("load-rates");
    const Audio a{korvane_test::noise(1000, 1), korvane_test::noise(1000, 2)};
    const Audio b{korvane_test::noise(1200, 3), korvane_test::noise(1200, 4)};
    const auto loaded = load(piece({wav(tmp.path() / "a.wav", a, 48000), wav(tmp.path() / "b.wav", b, 48000)}), 48000.0, false);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(clips(*loaded).size(), 2u);
    EXPECT_EQ(korvane_test::float_bits(clips(*loaded)[0].left), korvane_test::float_bits(a.left));
    EXPECT_EQ(korvane_test::float_bits(clips(*loaded)[1].right), korvane_test::float_bits(b.right));
    // The loop runs over the shorter version; the gap is half a second, cut to whole frames.
    EXPECT_EQ(loaded->control.length(), 1000u);
    EXPECT_EQ(loaded->control.gap(), 24000u);
    EXPECT_EQ(loaded->levels, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(loaded->control.selected(), 0u);
    EXPECT_FALSE(loaded->control.paused());
    EXPECT_EQ(loaded->control.origin(), -1);
    EXPECT_EQ(loaded->control.seek(), -1);
    EXPECT_EQ(loaded->control.position(), 0u);

    const auto converted =
        load(piece({wav(tmp.path() / "c.wav", a, 44100), wav(tmp.path() / "d.wav", b, 44100)}), 44100.0 * 48000.0 / 44100.0, false);
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_EQ(clips(*converted)[0].frames(), 998u * 48000 / 44100);
    EXPECT_EQ(clips(*converted)[1].frames(), 1198u * 48000 / 44100);
    const auto at_44k = load(piece({tmp.path() / "c.wav", tmp.path() / "d.wav"}), 44100.0, false);
    ASSERT_TRUE(at_44k);
    EXPECT_EQ(at_44k->control.gap(), 22050u);
}

// A version converted as its file is read, block after block, is the whole file's conversion
// bit for bit, and is held in exactly the room its header told: a WAV file of many blocks, at
// another rate and at the output's own.
TEST(CompareLoad, LongFilesAreConvertedAsTheyAreRead) {
    korvane_test::TempFolder tmp("load-long");
    const Audio a{korvane_test::noise(100003, 5), korvane_test::noise(100003, 6)};
    for (const std::uint32_t file_rate : {44100u, 48000u}) {
        SCOPED_TRACE(file_rate);
        const auto path = wav(tmp.path() / ("long_" + std::to_string(file_rate) + ".wav"), a, file_rate);
        const auto loaded = load(piece({path}), 48000.0, false);
        ASSERT_TRUE(loaded) << loaded.error();
        std::vector<float> interleaved;
        for (std::size_t i = 0; i < a.left.size(); ++i) interleaved.insert(interleaved.end(), {a.left[i], a.right[i]});
        const auto whole = korvane_core::audio::resample(interleaved, file_rate, 48000.0);
        const auto& clip = clips(*loaded)[0];
        EXPECT_EQ(korvane_test::float_bits(clip.left), korvane_test::float_bits(whole.left));
        EXPECT_EQ(korvane_test::float_bits(clip.right), korvane_test::float_bits(whole.right));
        EXPECT_LE(clip.left.capacity(), whole.left.size() + korvane_core::audio::Resampler::PROVISIONAL);
    }
}

TEST(CompareLoad, Refusals) {
    korvane_test::TempFolder tmp("load-refusals");
    const Audio long_one{korvane_test::noise(5000, 1), korvane_test::noise(5000, 2)};
    const auto good = wav(tmp.path() / "good.wav", long_one, 48000);
    const auto empty = wav(tmp.path() / "empty.wav", Audio{}, 48000);
    const auto two_frames = wav(tmp.path() / "two.wav", Audio{{0.1f, 0.2f}, {0.1f, 0.2f}}, 44100);
    const auto no_rate = wav(tmp.path() / "zero.wav", long_one, 0);
    const auto too_low = wav(tmp.path() / "low.wav", long_one, 7999);
    const auto too_high = wav(tmp.path() / "high.wav", long_one, 768001);
    std::ofstream(tmp.path() / "text.wav") << "not audio";
    const auto text = tmp.path() / "text.wav";
    const auto missing = tmp.path() / "missing.wav";

    struct Case {
        Set set;
        std::string error;
    };
    const std::vector<Case> cases = {
        {piece({good, empty}), empty.string() + ": it holds no audio"},
        {piece({two_frames, good}), two_frames.string() + ": it holds no audio"},  // too short to convert
        // A stated rate outside real recordings' would make the conversion endless or enormous.
        {piece({good, no_rate}), no_rate.string() + ": the file states a sample rate of 0 Hz, outside the 8000 to 768000 Hz that compare takes"},
        {piece({too_low, good}), too_low.string() + ": the file states a sample rate of 7999 Hz, outside the 8000 to 768000 Hz that compare takes"},
        {piece({good, too_high}), too_high.string() + ": the file states a sample rate of 768001 Hz, outside the 8000 to 768000 Hz that compare takes"},
        // The first failure ends loading, with the decoder's text as it stands.
        {piece({good, text, missing}), text.string() + ": neither a FLAC nor a WAV file"},
        {piece({missing, text}), missing.string() + ": No such file or directory (os error 2)"},
        {piece({}), "Piece: no audio file to compare"},
        {piece({}, tmp.path() / "p.mid"), "Piece: no audio file to compare"},
    };
    for (const auto& c : cases) {
        const auto loaded = load(c.set, 48000.0, true);
        ASSERT_FALSE(loaded) << c.error;
        EXPECT_EQ(loaded.error(), c.error);
    }
    // The range's own ends are taken.
    for (const std::uint32_t rate : {8000u, 768000u}) {
        const auto edge = wav(tmp.path() / ("edge" + std::to_string(rate) + ".wav"), long_one, rate);
        EXPECT_TRUE(load(piece({edge, good}), 48000.0, true)) << rate;
    }
}

// Two versions measuring -20 and -30 dB A-weighted: before the peak bound their gains are
// 10^(-6/20) and 10^(4/20); then one factor puts the louder matched peak at -1 dBFS.
TEST(CompareLoad, MatchingBringsVersionsToOneLevelUnderThePeakBound) {
    korvane_test::TempFolder tmp("load-match");
    const double rate = 48000.0;
    // A 1 kHz sine on exact bins in both channels measures a^2/4 (the curve is 0 dB at 1 kHz);
    // in the left channel alone a^2/8.
    const double a = 2.0 * std::pow(10.0, -20.0 / 20.0);
    const double b = std::sqrt(8.0) * std::pow(10.0, -30.0 / 20.0);
    const Audio first = sine(48000, 1000.0, rate, a, a);
    const Audio second = sine(48000, 1000.0, rate, b, 0.0);
    const Audio silent{std::vector<float>(48000, 0.0f), std::vector<float>(48000, 0.0f)};
    const auto loaded = load(piece({wav(tmp.path() / "a.wav", first, 48000), wav(tmp.path() / "b.wav", second, 48000),
                                    wav(tmp.path() / "s.wav", silent, 48000)}),
                             rate, true);
    ASSERT_TRUE(loaded) << loaded.error();

    const double g1 = std::pow(10.0, -6.0 / 20.0), g2 = std::pow(10.0, 4.0 / 20.0);
    const double worst = std::max(a * g1, b * g2);  // the second one's
    const double bound = 0.8912509381337456 / worst;
    const auto gain_of = [](const std::vector<float>& out, const std::vector<float>& in) {
        std::size_t k = 0;
        while (std::fabs(in[k]) < 0.01f) ++k;
        return static_cast<double>(out[k]) / static_cast<double>(in[k]);
    };
    EXPECT_NEAR(gain_of(clips(*loaded)[0].left, first.left) / (g1 * bound), 1.0, 1e-5);
    EXPECT_NEAR(gain_of(clips(*loaded)[1].left, second.left) / (g2 * bound), 1.0, 1e-5);
    float peak = 0.0f;
    for (float v : clips(*loaded)[1].left) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.8912509381337456, 1e-6);
    EXPECT_NEAR(loaded->levels[0], 20.0 * std::log10(g1 * bound), 1e-4);
    EXPECT_NEAR(loaded->levels[1], 20.0 * std::log10(g2 * bound), 1e-4);
    // Silence takes a vast gain, stays silent, moves no bound and changes by 0 dB.
    EXPECT_EQ(clips(*loaded)[2].left, silent.left);
    EXPECT_EQ(loaded->levels[2], 0.0);

    // Matching off: the samples stay as they are, even past full scale.
    Audio hot = first;
    hot.left[3] = 1.5f;
    const auto unmatched = load(piece({wav(tmp.path() / "hot.wav", hot, 48000), tmp.path() / "b.wav"}), rate, false);
    ASSERT_TRUE(unmatched);
    EXPECT_EQ(korvane_test::float_bits(clips(*unmatched)[0].left), korvane_test::float_bits(hot.left));
    EXPECT_EQ(unmatched->levels, (std::vector<double>{0.0, 0.0}));
}

// A matched peak above full scale brings every version down by the same factor.
TEST(CompareLoad, MatchingLowersEveryVersionWhenAPeakWouldClip) {
    korvane_test::TempFolder tmp("load-clip");
    Audio quiet = sine(48000, 1000.0, 48000.0, 0.01, 0.01);
    quiet.left[100] = 0.5f;  // a lone spike: small in level, large in peak
    const Audio other = sine(48000, 1000.0, 48000.0, 0.02, 0.02);
    const auto loaded = load(piece({wav(tmp.path() / "q.wav", quiet, 48000), wav(tmp.path() / "o.wav", other, 48000)}),
                             48000.0, true);
    ASSERT_TRUE(loaded);
    float peak = 0.0f;
    for (float v : clips(*loaded)[0].left) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.8912509381337456, 1e-6);
    // The spike sets the bound: its version moves by exactly what brings 0.5 to -1 dBFS.
    EXPECT_NEAR(loaded->levels[0], 20.0 * std::log10(0.8912509381337456 / 0.5), 1e-4);
}

TEST(CompareLoad, OverviewsCoverThePieceInSixHundredColumns) {
    korvane_test::TempFolder tmp("load-overview");
    const Audio three{{0.5f, -0.25f, 1.0f}, {0.5f, 0.75f, 0.0f}};
    const Audio longer{korvane_test::noise(10, 5), korvane_test::noise(10, 6)};
    const auto midi = tmp.path() / "Piece.mid";
    const auto loaded = load(piece({wav(tmp.path() / "a.wav", three, 48000), wav(tmp.path() / "b.wav", longer, 48000)}, midi),
                             48000.0, false);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->overviews.size(), 3u);
    ASSERT_EQ(clips(*loaded).size(), 3u);
    EXPECT_EQ(loaded->levels, (std::vector<double>{0.0, 0.0, 0.0}));
    EXPECT_EQ(clips(*loaded)[2].left, std::vector<float>(3, 0.0f));  // the MIDI version plays silence
    EXPECT_EQ(clips(*loaded)[2].right, std::vector<float>(3, 0.0f));
    EXPECT_EQ(loaded->control.length(), 3u);
    for (std::size_t c = 0; c < 600; ++c) {
        const std::size_t f = c * 3 / 600;  // every column holds one frame
        const auto rms = [&](const Audio& x) { return static_cast<double>(x.left[f]) * x.left[f] + static_cast<double>(x.right[f]) * x.right[f]; };
        ASSERT_EQ(loaded->overviews[0][c], static_cast<float>(std::sqrt(rms(three) / 2.0))) << c;
        ASSERT_EQ(loaded->overviews[1][c], static_cast<float>(std::sqrt(rms(longer) / 2.0))) << c;
        ASSERT_EQ(loaded->overviews[2][c], static_cast<float>(std::sqrt((rms(three) + rms(longer)) / 4.0))) << c;
    }

    // A long piece: column c covers frames floor(c n / 600) up to floor((c + 1) n / 600).
    const Audio noise{korvane_test::noise(1321, 7), korvane_test::noise(1321, 8)};
    const auto wide = load(piece({wav(tmp.path() / "n.wav", noise, 48000), tmp.path() / "n.wav"}), 48000.0, false);
    ASSERT_TRUE(wide);
    for (const std::size_t c : {0u, 1u, 299u, 599u}) {
        const std::size_t s = c * 1321 / 600, e = (c + 1) * 1321 / 600;
        double sum = 0.0;
        for (std::size_t f = s; f < e; ++f) sum += static_cast<double>(noise.left[f]) * noise.left[f] + static_cast<double>(noise.right[f]) * noise.right[f];
        EXPECT_EQ(wide->overviews[0][c], static_cast<float>(std::sqrt(sum / (2.0 * static_cast<double>(e - s))))) << c;
    }
}

}  // namespace
