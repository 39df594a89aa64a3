#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "korvane_base/cache_files.hpp"
#include "korvane_core/stream/dynamics.hpp"
#include "piano_engine/params/table.hpp"
#include "piano_engine/stream/dynamics.hpp"
#include "piano_engine/stream/synth/engine.hpp"
#include "support/piano_knobs.hpp"
#include "support/cache_home.hpp"
#include "support/temp_folder.hpp"

namespace fs = std::filesystem;
using namespace piano_engine;
using render::QualityLevel;
using stream::synth::SynthEngine;
namespace dyn = piano_engine::stream::dynamics;
namespace core = korvane_core::stream::dynamics;

namespace {

// Low rate and the lightest quality: a real measurement then takes a fraction of a second.
constexpr double kRate = 16000;
constexpr QualityLevel kQuality = QualityLevel::Draft;

// The 20 knobs that do not change what is measured.
constexpr std::string_view kShared[] = {
    "dynamics", "reverb_amount", "reverb_decay", "reverb_size", "reverb_predelay", "reverb_character",
    "reverb_brightness", "gain", "piano_level", "style_level", "space_level", "eq_63", "eq_125", "eq_250",
    "eq_500", "eq_1k", "eq_2k", "eq_4k", "eq_8k", "presence"};

// A value of the knob other than its default, within its range.
double other_value(std::string_view name) {
    const auto& row = params::table()[*params::Params::index(name)];
    return row.default_value == row.max ? row.min : row.max;
}

// A table that keeps every rule of the data: linear from `softest` dB at velocities 0 and 1 up
// to 0 dB at 127.
std::array<double, 128> linear_table(double softest) {
    std::array<double, 128> t{};
    for (std::size_t v = 0; v < 128; ++v)
        t[v] = softest * (127.0 - static_cast<double>(std::max<std::size_t>(v, 1))) / 126.0;
    return t;
}

// Each test keeps its cache files in a folder of its own. The memory cache lives as long as the
// process, so tests that must reach the file use seeds no other test uses.
class Dynamics : public testing::Test {
protected:
    fs::path root() const { return cache_.path() / "korvane"; }

    static std::string key(const params::Params& knobs, std::uint64_t seed) {
        return dyn::key_text(dyn::measuring_knobs(knobs), kRate, kQuality, seed);
    }
    fs::path file(const std::string& key) const { return dyn::kept_file(key, root()); }

    // Puts a cache file with `bytes` after the key line where the knob set's levels are kept.
    void plant(const std::string& key, std::string_view bytes) const {
        fs::create_directories(file(key).parent_path());
        std::ofstream(file(key), std::ios::binary) << key << '\n' << bytes;
    }
    void plant(const std::string& key, const std::array<double, 128>& table) const {
        plant(key, std::string_view(reinterpret_cast<const char*>(table.data()), sizeof table));
    }

    korvane_test::TempFolder cache_{testing::UnitTest::GetInstance()->current_test_info()->name()};
    korvane_test::CacheHome home_{cache_.path()};
};

}  // namespace

TEST(DynamicsLevels, MonotoneFromTheTopAndSpreadThroughThePoints) {
    // A softer velocity measured louder than the next one is lowered to it, from the top down.
    const std::array<double, 9> measured = {-40, -38, -39, -30, -25, -20, -15, -8, 0};
    const std::array<double, 9> lowered = {-40, -39, -39, -30, -25, -20, -15, -8, 0};
    const auto L = core::combine({measured, measured, measured});
    EXPECT_EQ(L[0], -40.0);
    for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(L[static_cast<std::size_t>(core::POINTS[k])], lowered[k]) << k;
    // Between the points the level is linear in the velocity.
    for (int v = 1; v <= 127; ++v) {
        std::size_t k = 0;
        while (k < 7 && core::POINTS[k + 1] <= v) ++k;
        const double a = core::POINTS[k], b = core::POINTS[k + 1];
        const double want = lowered[k] + (lowered[k + 1] - lowered[k]) * (v - a) / (b - a);
        EXPECT_NEAR(L[static_cast<std::size_t>(v)], want, 1e-12) << v;
    }
}

TEST(DynamicsLevels, AStrikeWhoseWindowDoesNotFitIsMinus300) {
    // At 8 kHz the 0.4 s window is 3200 samples and strike i starts at 6400 i.
    constexpr double rate = 8000;
    struct Case { std::size_t n; bool first_fits, last_fits; };
    for (const Case c : {Case{3199, false, false}, Case{3200, true, false}, Case{54399, true, false},
                         Case{54400, true, true}}) {
        std::vector<float> x(c.n);
        for (std::size_t i = 0; i < c.n; ++i)
            x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / rate));
        const auto levels = core::note_levels(x, x, rate);
        EXPECT_EQ(levels[0] == -300.0, !c.first_fits) << c.n;
        EXPECT_EQ(levels[8] == -300.0, !c.last_fits) << c.n;
        if (c.last_fits) {
            EXPECT_NEAR(levels[8], levels[0], 0.1) << c.n;
        }
    }
}

TEST_F(Dynamics, KeyTextAndFileName) {
    const params::Params base = korvane_test::piano_knobs();
    const std::string k0 = key(base, 7);
    EXPECT_EQ(k0, dyn::measuring_knobs(base).text() + "|16000|Draft|7");
    EXPECT_EQ(dyn::measuring_knobs(korvane_test::piano_knobs({{"dynamics", 30}})), base);

    // Sounds that differ only in the knobs after the strings share one key, and so one file.
    for (std::string_view name : kShared)
        EXPECT_EQ(key(korvane_test::piano_knobs({{name, other_value(name)}}), 7), k0) << name;
    for (std::string_view name : {"hardness", "size", "seed", "resonance", "mic_inside"})
        EXPECT_NE(key(korvane_test::piano_knobs({{name, other_value(name)}}), 7), k0) << name;
    params::Params curved = base;
    ASSERT_TRUE(curved.set_curve("hardness", {0.1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_NE(key(curved, 7), k0);
    const auto m = dyn::measuring_knobs(base);
    EXPECT_EQ(dyn::key_text(m, 44100.5, kQuality, 7), m.text() + "|44100.5|Draft|7");
    EXPECT_NE(dyn::key_text(m, kRate, QualityLevel::Final, 7), k0);
    EXPECT_NE(key(base, 8), k0);

    // Named for what the file holds: the key, the measurement's version and the machine's
    // arithmetic, and nothing of the program's build, so that an update which measures alike
    // finds its users' files again.
    const std::string here = "fftw-3.3.10; glibc 2.36; cpu avx avx2 fma";
    EXPECT_EQ(dyn::kept_file("a key", root(), 1, here), root() / "belmire-dynamics" / "9505d7944f789a50.levels");
    EXPECT_EQ(dyn::kept_file("a key", root(), 2, here), root() / "belmire-dynamics" / "9dea9045f9d56788.levels");
    EXPECT_NE(dyn::kept_file("a key", root(), 1, "fftw-3.3.10; glibc 2.36; cpu avx avx2"),
              dyn::kept_file("a key", root(), 1, here));
    const fs::path path = dyn::kept_file(k0, root());
    EXPECT_EQ(path, dyn::kept_file(k0, root(), dyn::COMPUTATION, korvane_base::cache_files::arithmetic()));
    EXPECT_EQ(dyn::kept_file(k0, "/elsewhere").filename(), path.filename());
    EXPECT_NE(dyn::kept_file(key(base, 8), root()).filename(), path.filename());
    EXPECT_FALSE(fs::exists(path.parent_path())) << "naming creates nothing";
}

TEST_F(Dynamics, ZeroTouchesNothing) {
    const std::size_t cached = dyn::memory_cache_size();
    const SynthEngine e = SynthEngine::new_with(korvane_test::piano_knobs(), kRate, kQuality, 1, std::nullopt);
    EXPECT_EQ(e.settings().dynamics_on, 0u);
    for (float g : e.settings().velocity_gains) EXPECT_EQ(g, 0.0f);
    EXPECT_EQ(dyn::memory_cache_size(), cached);
    EXPECT_FALSE(fs::exists(root() / "belmire-dynamics"));
}

// The knob's range in dB against the measured range: kept within 6..60, measured at least 1 dB.
TEST_F(Dynamics, GainsFromAKeptTable) {
    struct Case { double dynamics, softest, range, measured; };
    std::uint64_t seed = 100;
    for (const Case c : {Case{30, -20, 30, 20}, Case{3, -20, 6, 20}, Case{6, -20, 6, 20}, Case{60, -12, 60, 12},
                         Case{0.001, -30, 6, 30}, Case{20, -0.5, 20, 1}, Case{20, 0, 20, 1}}) {
        const auto knobs = korvane_test::piano_knobs({{"dynamics", c.dynamics}});
        const auto table = linear_table(c.softest);
        plant(key(knobs, ++seed), table);
        const SynthEngine e = SynthEngine::new_with(knobs, kRate, kQuality, seed, std::nullopt);
        ASSERT_EQ(e.settings().dynamics_on, 1u) << c.dynamics;
        for (std::size_t v = 0; v < 128; ++v) {
            const double want = std::pow(10.0, table[v] * (c.range / c.measured - 1.0) / 20.0);
            EXPECT_EQ(e.settings().velocity_gains[v], static_cast<float>(want)) << c.dynamics << " " << v;
        }
        // The softest strike lands the knob's range (at least 6 dB) under the hardest.
        if (c.softest < -1) {
            EXPECT_NEAR(table[1] + 20 * std::log10(e.settings().velocity_gains[1]), -c.range, 1e-4) << c.dynamics;
        }
    }
}

TEST_F(Dynamics, SoundsDifferingOnlyAfterTheStringsShareOneFile) {
    const auto a = korvane_test::piano_knobs({{"dynamics", 20}, {"reverb_amount", 0.9}, {"eq_1k", 6}});
    const auto b = korvane_test::piano_knobs({{"dynamics", 40}, {"gain", -6}, {"presence", other_value("presence")}});
    const auto levels_a = dyn::levels_for(a, kRate, kQuality, 300);
    ASSERT_EQ(std::distance(fs::directory_iterator(root() / "belmire-dynamics"), fs::directory_iterator{}), 1);
    const auto levels_b = dyn::levels_for(b, kRate, kQuality, 300);
    EXPECT_EQ(levels_b, levels_a) << "one measurement, shared from memory";
    EXPECT_EQ(std::distance(fs::directory_iterator(root() / "belmire-dynamics"), fs::directory_iterator{}), 1);
}

// A real measurement: strikes get louder with the velocity, and a damaged file is measured again
// and rewritten whole with what was measured.
TEST_F(Dynamics, AFileOneByteShortIsMeasuredAndRewritten) {
    const auto knobs = korvane_test::piano_knobs({{"dynamics", 20}});
    const std::string k = key(knobs, 400);
    plant(k, std::string(1023, '\0'));
    const auto levels = dyn::levels_for(knobs, kRate, kQuality, 400);

    const auto& L = levels->level;
    EXPECT_EQ(L[127], 0.0);
    EXPECT_EQ(L[0], L[1]);
    for (std::size_t v = 1; v < 128; ++v) EXPECT_LE(L[v - 1], L[v]) << v;
    EXPECT_LT(L[1], -10.0) << "the softest strike lies well under the hardest";
    EXPECT_LT(L[64], -3.0);
    EXPECT_EQ(L, dyn::measure(dyn::measuring_knobs(knobs), kRate, kQuality, 400)) << "measuring is repeatable";

    ASSERT_EQ(fs::file_size(file(k)), k.size() + 1025);
    const auto content = korvane_base::cache_files::read_whole(file(k), 1 << 20);
    ASSERT_TRUE(content);
    EXPECT_EQ(core::accepted_file(*content, k), L);
}

TEST_F(Dynamics, The65thKeyEmptiesTheMemoryCache) {
    const auto knobs = korvane_test::piano_knobs({{"dynamics", 20}});
    // Kept files for every key: no key here is measured.
    std::uint64_t seed = 1000;
    const auto next = [&] {
        ++seed;
        plant(key(knobs, seed), linear_table(-10.0 - static_cast<double>(seed % 7)));
        return dyn::levels_for(knobs, kRate, kQuality, seed);
    };
    const auto first = next();
    const std::uint64_t first_seed = seed;
    EXPECT_EQ(dyn::levels_for(knobs, kRate, kQuality, first_seed), first) << "a hit shares the table";
    while (dyn::memory_cache_size() < core::MEMORY_CACHE_LIMIT) (void)next();
    EXPECT_EQ(dyn::levels_for(knobs, kRate, kQuality, first_seed), first) << "64 keys are all kept";
    (void)next();
    EXPECT_EQ(dyn::memory_cache_size(), 1u);
    const auto again = dyn::levels_for(knobs, kRate, kQuality, first_seed);
    EXPECT_NE(again, first) << "read again from its file";
    EXPECT_EQ(again->level, first->level);
}

// The gains reach the strike: with `dynamics` on, a note sounds its velocity's gain times the
// same note without.
TEST_F(Dynamics, AStrikePlaysAtItsVelocityGain) {
    const auto on = korvane_test::piano_knobs({{"dynamics", 30}});
    plant(key(on, 500), linear_table(-15));
    SynthEngine plain = SynthEngine::new_with(korvane_test::piano_knobs(), kRate, kQuality, 500, std::nullopt);
    SynthEngine scaled = SynthEngine::new_with(on, kRate, kQuality, 500, std::nullopt);
    const double g = scaled.settings().velocity_gains[40];
    ASSERT_LT(g, 0.9);
    std::vector<float> pl(1024), pr(1024), sl(1024), sr(1024);
    double peak = 0, worst = 0;
    plain.event(10, midi::EventKind::note_on(60, 40));
    scaled.event(10, midi::EventKind::note_on(60, 40));
    for (int block = 0; block < 8; ++block) {
        plain.run(pl, pr, 1024, false);
        scaled.run(sl, sr, 1024, false);
        for (std::size_t i = 0; i < 1024; ++i) {
            peak = std::max(peak, std::abs(g * pl[i]));
            worst = std::max({worst, std::abs(sl[i] - g * pl[i]), std::abs(sr[i] - g * pr[i])});
        }
    }
    ASSERT_GT(peak, 1e-4);
    EXPECT_LT(worst, 1e-3 * peak) << "only the rounding of 32-bit filter lanes";
}

// The levels a measurement gives, held to fingerprints of the tables it gave when each key's
// strikes were prepared as they came on the measuring thread: work moved elsewhere must not
// change a bit of them.
TEST(DynamicsMeasure, KeepsTheBitsItAlwaysHad) {
    struct Case { QualityLevel quality; std::uint64_t hash; };
    for (const Case c : {Case{QualityLevel::Draft, 0x172550E08F446365ULL}, Case{QualityLevel::Final, 0x9874FF62D5CD5E30ULL}}) {
        const auto knobs = korvane_test::piano_knobs({{"dynamics", 20}, {"hardness", 0.6}});
        const auto levels = dyn::measure(dyn::measuring_knobs(knobs), kRate, c.quality, 9);
        // FNV-1a over the doubles' bytes.
        std::uint64_t h = 0xCBF29CE484222325ULL;
        for (const double v : levels) {
            unsigned char bytes[sizeof v];
            std::memcpy(bytes, &v, sizeof v);
            for (const unsigned char b : bytes) h = (h ^ b) * 0x100000001B3ULL;
        }
        EXPECT_EQ(h, c.hash) << render::name(c.quality);
        if (h != c.hash) std::printf("got 0x%016llXULL\n", static_cast<unsigned long long>(h));
    }
}
