#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "amp_knobs.hpp"
#include "private_cache.hpp"
#include "korvane_base/cache_files.hpp"
#include "orvik/amp.hpp"
#include "orvik/knobs.hpp"
#include "orvik/trim.hpp"

namespace {

using orvik::Amp;
using orvik::TrimPair;
using orvik_test::AmpKnobs;
using orvik_test::switches;

class Trim : public orvik_test::PrivateCache {};

std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Makes an amplifier with the timing lines on; whether it measured, by its "trim" line.
struct Made {
    std::optional<Amp> amp;
    bool measured = false;
};
Made make(const AmpKnobs& k, double rate = 48000) {
    testing::internal::CaptureStderr();
    Made m{Amp::make(k.lookup(), rate, switches({{"ORVIK_TIMING", ""}})), false};
    const std::string err = testing::internal::GetCapturedStderr();
    m.measured = err.find("\ntrim ") != std::string::npos || err.rfind("trim ", 0) == 0;
    return m;
}

TrimPair pair_of(const Amp& amp) { return {amp.output_gain() / amp.level(), amp.direct_gain()}; }

TEST_F(Trim, KeyText) {
    const std::string key = orvik::trim_key(AmpKnobs{}.with("amp_voice", 2).with("amp_gain", 7.5).lookup(), 48000);
    EXPECT_EQ(key.rfind("amp_voice=2.0;amp_gain=7.5;", 0), 0u) << key;
    const std::string tail = "cab_mic_place=0.3;pickup_level=0.0;sr=48000.0;v0.1.0;trim2";
    EXPECT_EQ(key.substr(key.size() - tail.size()), tail) << key;
    EXPECT_EQ(key.find("amp_on"), std::string::npos);
    EXPECT_EQ(key.find("amp_level"), std::string::npos);
    // The amplifier table's order, not the main table's (there `amp_tight` comes before
    // `amp_input`); tiny and negative-zero values keep their exact forms.
    const std::string small = orvik::trim_key(AmpKnobs{}.with("amp_tight", 1e-5).with("pickup_level", -0.0).lookup(), 44100);
    EXPECT_NE(small.find(";amp_input=0.0;amp_di=0.0;amp_tight=1e-5;cab_speakers=2.0;"), std::string::npos) << small;
    EXPECT_NE(small.find("pickup_level=-0.0;sr=44100.0;"), std::string::npos) << small;
}

TEST_F(Trim, EveryKnobButLevelAndOnChangesTheKey) {
    const AmpKnobs base;
    const std::string key = orvik::trim_key(base.lookup(), 48000);
    for (const auto& k : orvik::AMP_KNOBS) {
        const double other = k.default_value == k.max ? k.min : k.max;
        const bool same = orvik::trim_key(base.with(k.name, other).lookup(), 48000) == key;
        EXPECT_EQ(same, k.name == "amp_on" || k.name == "amp_level") << k.name;
    }
    EXPECT_NE(orvik::trim_key(base.with("pickup_level", 3).lookup(), 48000), key);
    EXPECT_NE(orvik::trim_key(base.lookup(), 44100), key);
}

TEST_F(Trim, FileNamedForWhatItHolds) {
    // The key, the measurement's version and the machine's arithmetic, and nothing of the
    // program's build, so that an update which measures alike finds its users' files again.
    // Golden names from an independent SipHash-1-3.
    const std::string key = "amp_voice=2.0;sr=48000.0;v0.1.0;trim2";
    const std::string here = "fftw-3.3.10; glibc 2.36; cpu avx avx2 fma";
    EXPECT_EQ(orvik::trim_name(key, 1, here), "cac0ce1559d88faa.trim");
    EXPECT_EQ(orvik::trim_name(key, 2, here), "b1b59edb402d8241.trim");
    EXPECT_EQ(orvik::trim_name(key, 1, "fftw-3.3.10; glibc 2.36; cpu avx avx2"), "df121ad7813976cf.trim");

    const auto path = orvik::trim_file(key);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, *korvane_base::cache_files::root() / "orvik-trim" /
                         orvik::trim_name(key, orvik::TRIM_COMPUTATION, korvane_base::cache_files::arithmetic()));
    EXPECT_FALSE(std::filesystem::exists(path->parent_path())) << "naming creates nothing";
}

TEST_F(Trim, SecondMakeUsesMemory) {
    const AmpKnobs k = AmpKnobs{}.with("amp_voice", 1);
    const Made first = make(k);
    ASSERT_TRUE(first.amp);
    EXPECT_TRUE(first.measured);
    const auto path = orvik::trim_file(orvik::trim_key(k.lookup(), 48000));
    ASSERT_TRUE(path);
    const TrimPair pair = pair_of(*first.amp);
    EXPECT_EQ(file_text(*path), as_text(orvik::trim_content(orvik::trim_key(k.lookup(), 48000), pair)));
    // The direct gain is measured and kept even without a direct share.
    EXPECT_NE(pair.direct_gain, 1.0);

    // A file that memory makes unneeded is neither read nor replaced.
    write_file(*path, "not a trim");
    const Made second = make(k.with("amp_level", -6));
    ASSERT_TRUE(second.amp);
    EXPECT_FALSE(second.measured);
    EXPECT_EQ(pair_of(*second.amp).direct_gain, pair.direct_gain);
    EXPECT_DOUBLE_EQ(pair_of(*second.amp).trim_gain, pair.trim_gain);
    EXPECT_EQ(file_text(*path), "not a trim");
}

TEST_F(Trim, FilesArePassedOnlyWhole) {
    const auto content = [](const std::string& key, double t, double d) {
        return as_text(orvik::trim_content(key, {t, d}));
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        std::function<std::string(const std::string&)> file;
        bool used;
    } cases[] = {
        {"good", [&](const std::string& key) { return content(key, 0.5, 2.0); }, true},
        {"trim 0", [&](const std::string& key) { return content(key, 0.0, 2.0); }, false},
        {"trim -1", [&](const std::string& key) { return content(key, -1.0, 2.0); }, false},
        {"trim inf", [&](const std::string& key) { return content(key, inf, 2.0); }, false},
        {"trim NaN", [&](const std::string& key) { return content(key, nan, 2.0); }, false},
        {"direct 0", [&](const std::string& key) { return content(key, 0.5, 0.0); }, false},
        {"a byte more", [&](const std::string& key) { return content(key, 0.5, 2.0) + "x"; }, false},
        {"a byte less", [&](const std::string& key) { return content(key, 0.5, 2.0).substr(0, key.size() + 16); }, false},
        {"5 for 5.0",
         [&](const std::string& key) {
             std::string k = key;
             k.replace(k.find("amp_gain=5.0"), 12, "amp_gain=5");
             return content(k, 0.5, 2.0);
         },
         false},
    };
    double bass = 0.0;
    for (const auto& c : cases) {
        // A fresh setting each time, so memory holds nothing for it.
        const AmpKnobs k = AmpKnobs{}.with("amp_bass", bass += 0.5);
        const std::string key = orvik::trim_key(k.lookup(), 48000);
        const auto path = orvik::trim_file(key);
        ASSERT_TRUE(path);
        write_file(*path, c.file(key));
        const Made m = make(k);
        ASSERT_TRUE(m.amp) << c.what;
        EXPECT_EQ(m.measured, !c.used) << c.what;
        const TrimPair got = pair_of(*m.amp);
        if (c.used) {
            EXPECT_EQ(got, (TrimPair{0.5, 2.0})) << c.what;
            continue;
        }
        EXPECT_TRUE(orvik::usable(got)) << c.what;
        EXPECT_EQ(file_text(*path), content(key, got.trim_gain, got.direct_gain)) << c.what;
    }
}

TEST_F(Trim, FailedWriteLeavesNothing) {
    const AmpKnobs k = AmpKnobs{}.with("amp_middle", 2);
    const auto path = orvik::trim_file(orvik::trim_key(k.lookup(), 48000));
    ASSERT_TRUE(path);
    // A folder where the file belongs: the rename over it fails.
    std::filesystem::create_directories(*path);
    const Made m = make(k);
    ASSERT_TRUE(m.amp);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path->parent_path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{path->filename().string()});
}

TEST_F(Trim, ThePairLevelsThePhrase) {
    // Trimmed, the amplifier plays the phrase as loud as the phrase itself; the direct signal
    // times its gain is as loud as the miked sound.
    for (const double di : {0.0, 0.5}) {
        const AmpKnobs k = AmpKnobs{}.with("amp_voice", 2).with("amp_di", di).with("pickup_level", 4);
        auto amp = Amp::make(k.lookup(), 44100, {});
        ASSERT_TRUE(amp);
        const auto phrase = orvik::reference_phrase(44100);
        std::vector<double> y = *phrase;
        amp->process(y);
        EXPECT_NEAR(orvik::loudness(y, 44100), orvik::loudness(*phrase, 44100), 1e-9) << di;
    }
}

TEST_F(Trim, PhraseAndLoudness) {
    EXPECT_EQ(orvik::reference_phrase(44100)->size(), 70560u);
    EXPECT_EQ(orvik::reference_phrase(48000)->size(), 76800u);
    EXPECT_EQ(orvik::reference_phrase(48000), orvik::reference_phrase(48000));  // made once
    EXPECT_EQ(*orvik::reference_phrase(48000), orvik::make_phrase(48000));
    EXPECT_EQ(orvik::loudness({}, 48000), -300.0);

    // The chord's lowest note (E2) plays alone for its first 0.01 s: there the phrase is that
    // note's partial sum, summed directly, scaled to its peak of 0.4 over the note's 1.2 s.
    const auto& p = *orvik::reference_phrase(48000);
    const double f0 = 440.0 * std::pow(2.0, (40 - 69) / 12.0);
    std::vector<double> note(57600, 0.0);
    for (int k = 1; k <= 39 && k * f0 <= 8000.0; ++k)
        for (std::size_t j = 0; j < note.size(); ++j)
            note[j] += std::abs(std::sin(0.12 * std::numbers::pi * k)) / k *
                       std::exp(-(1.5 + 0.0009 * k * f0) * j / 48000.0) *
                       std::sin(2.0 * std::numbers::pi * k * f0 * j / 48000.0);
    double peak = 0.0;
    for (double v : note) peak = std::max(peak, std::abs(v));
    for (std::size_t j = 0; j < 480; ++j) ASSERT_NEAR(p[j], note[j] * 0.4 / peak, 1e-12) << j;

    // A 997 Hz sine at full scale: mean square 0.5 lifted by the K-weighting's 0.691 dB there,
    // less this measure's high-pass scaling by 1 / (1 + K/Q + K^2), about 0.043 dB at 48 kHz.
    std::vector<double> sine(48000 * 4);
    for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = std::sin(2.0 * std::numbers::pi * 997.0 * i / 48000.0);
    const double k = std::tan(std::numbers::pi * 38.13547 / 48000.0);
    const double hp_scaling_db = 20.0 * std::log10(1.0 + k / 0.500327 + k * k);
    EXPECT_NEAR(orvik::loudness(sine, 48000), 10.0 * std::log10(0.5) + 0.691 - hp_scaling_db, 0.002);
}

}  // namespace
