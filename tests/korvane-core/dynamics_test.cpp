#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "korvane_base/cache_files.hpp"
#include "korvane_core/stream/dynamics.hpp"
#include "korvane_core/stream/engine.hpp"
#include "support/cache_home.hpp"

namespace fs = std::filesystem;
using namespace korvane_core;
using namespace korvane_core::stream;
using dynamics::POINTS;

namespace {

// A sine that sounds while its key is down, each measuring velocity `step_db` louder than the
// one before; other velocities take the level of the nearest measuring velocity below.
class SteppedEngine : public Engine {
public:
    SteppedEngine(double rate, double step_db) : rate_(rate), step_db_(step_db) {}

    void event(std::size_t offset, midi::EventKind kind) noexcept override { queue_.push_back({offset, kind}); }
    void process(std::span<float> left, std::span<float> right) noexcept override {
        for (std::size_t f = 0; f < BLOCK_FRAMES; ++f) {
            for (const auto& [offset, kind] : queue_) {
                if (clamp_offset(offset, BLOCK_FRAMES) != f) continue;
                if (kind.tag() == midi::EventKind::Tag::NoteOn && kind.velocity() > 0) amp_ = amplitude(kind.velocity());
                if (kind.tag() == midi::EventKind::Tag::NoteOff) amp_ = 0.0;
            }
            const double s = amp_ * std::sin(2 * M_PI * 1000.0 * static_cast<double>(t_++) / rate_);
            left[f] = right[f] = static_cast<float>(s);
        }
        queue_.clear();
    }
    bool idle() noexcept override { return amp_ == 0.0 && queue_.empty(); }
    std::size_t active_voices() noexcept override { return amp_ > 0.0 ? 1 : 0; }

private:
    double amplitude(int velocity) const {
        int idx = 0;
        for (int i = 0; i < 9; ++i)
            if (POINTS[static_cast<std::size_t>(i)] <= velocity) idx = i;
        return 0.5 * std::pow(10.0, step_db_ * (idx - 8) / 20.0);
    }
    double rate_, step_db_;
    double amp_ = 0.0;
    std::uint64_t t_ = 0;
    std::vector<std::pair<std::size_t, midi::EventKind>> queue_;
};

std::atomic<int> g_builds{0};

dynamics::EngineFactory stepped(double step_db) {
    return [step_db](const params::Params&, double rate, std::uint64_t) -> std::unique_ptr<Engine> {
        ++g_builds;
        return std::make_unique<SteppedEngine>(rate, step_db);
    };
}

constexpr double kRate = 8000.0;  // low, so that many measurements stay quick

class Dynamics : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("korvane-dynamics-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        home_.emplace(dir_);
    }
    void TearDown() override {
        home_.reset();
        fs::remove_all(dir_);
    }
    fs::path dir_;
    std::optional<korvane_test::CacheHome> home_;
};

}  // namespace

TEST(DynamicsTable, ThreeDecibelStepsInterpolateLinearly) {
    params::Params p;
    const auto levels = dynamics::measure(dynamics::neutral(p), 48000.0, 1, stepped(3.0));
    EXPECT_NEAR(levels[127], 0.0, 1e-9);
    EXPECT_NEAR(levels[1], -24.0, 0.05);
    EXPECT_EQ(levels[0], levels[1]);
    for (std::size_t s = 0; s + 1 < POINTS.size(); ++s) {
        EXPECT_NEAR(levels[static_cast<std::size_t>(POINTS[s])], -24.0 + 3.0 * static_cast<double>(s), 0.05);
        // Halfway between two points lies halfway between their levels.
        const int a = POINTS[s], b = POINTS[s + 1];
        if ((b - a) % 2 == 0) {
            EXPECT_NEAR(levels[static_cast<std::size_t>((a + b) / 2)],
                        (levels[static_cast<std::size_t>(a)] + levels[static_cast<std::size_t>(b)]) / 2, 1e-9);
        }
    }
}

TEST(DynamicsTable, CombineAveragesKeysAndClampsMonotone) {
    std::array<double, 9> rising{}, bump{};
    for (std::size_t i = 0; i < 9; ++i) rising[i] = bump[i] = -30.0 + 3.0 * static_cast<double>(i);
    bump[3] = 10.0;  // louder than every velocity above it
    const auto level = dynamics::combine({rising, rising, bump});
    // Key means: point 3 is (-21 -21 +10) relative to the top's -6 → mean above point 4's -12.
    EXPECT_DOUBLE_EQ(level[static_cast<std::size_t>(POINTS[3])], level[static_cast<std::size_t>(POINTS[4])]);
    for (std::size_t v = 1; v < 128; ++v) EXPECT_LE(level[v - 1], level[v]) << v;
    EXPECT_EQ(level[127], 0.0);

    // A point that is not a number takes the level of the point above it.
    auto broken = rising;
    broken[5] = std::nan("");
    const auto mended = dynamics::combine({rising, rising, broken});
    for (double v : mended) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(mended[static_cast<std::size_t>(POINTS[5])], mended[static_cast<std::size_t>(POINTS[6])]);
    EXPECT_DOUBLE_EQ(mended[static_cast<std::size_t>(POINTS[4])], -12.0);
}

TEST(DynamicsTable, KeysFollowTheLowestString) {
    struct Case { double low; std::array<int, 3> keys; };
    for (const Case& c : {Case{40, {40, 52, 64}}, Case{16, {21, 28, 40}}, Case{39.6, {40, 52, 64}}}) {
        params::Params p;
        ASSERT_TRUE(p.set("string_low", c.low));
        EXPECT_EQ(dynamics::measured_keys(p), c.keys) << c.low;
    }
    // Values no range check let through (stored straight into the set) still give keys on the
    // keyboard, without overflowing on the way.
    for (const Case& c : {Case{1e300, {108, 108, 108}}, Case{-1e300, {21, 21, 21}}, Case{104.0, {104, 108, 108}}}) {
        params::Params p;
        p.values[*params::Params::index("string_low")] = c.low;
        EXPECT_EQ(dynamics::measured_keys(p), c.keys) << c.low;
    }
}

TEST(DynamicsTable, ShortTakeGivesFloorLevels) {
    std::vector<float> one_second(8000);
    for (std::size_t i = 0; i < one_second.size(); ++i) one_second[i] = static_cast<float>(0.5 * std::sin(0.25 * M_PI * static_cast<double>(i)));
    const auto levels = dynamics::note_levels(one_second, one_second, kRate);
    EXPECT_GT(levels[0], -10.0);
    EXPECT_EQ(levels[1], -300.0) << "a note whose window does not fit in the take";
    EXPECT_EQ(levels[8], -300.0);
}

// A measuring take's nine levels held to fingerprints of their bits, taken of the weighting as
// it always worked: every sound's dynamics table is made from them, and tables are kept in cache
// files, so a table must not move by a bit. The take: nine strikes 0.8 s apart, each a decaying
// pair of tones from 30 Hz (below the weighting's high-pass) to 6 kHz (on its shelf) that grows
// louder from strike to strike, the channels different; integer steps and float arithmetic only.
TEST(DynamicsTable, NoteLevelsKeepTheirBits) {
    struct Case {
        double rate;
        std::uint64_t hash;
    };
    for (const Case c : {Case{16000.0, 0x547429180AB67358ULL}, Case{44100.0, 0x2939FFD5185BFE78ULL},
                         Case{48000.0, 0x7A5AF192886E7DAFULL}, Case{96000.0, 0x735F6CEE95438DD1ULL}}) {
        const auto frames = static_cast<std::size_t>(7.2 * c.rate);
        const auto strike_every = static_cast<std::size_t>(0.8 * c.rate);
        std::vector<float> left(frames), right(frames);
        std::uint32_t noise = 12345;
        for (std::size_t i = 0; i < frames; ++i) {
            const std::size_t strike = i / strike_every, since = i % strike_every;
            const float height = 0.02f * static_cast<float>(1 + strike * strike);
            const float decay = 1.0f / (1.0f + static_cast<float>(since) * (4.0f / static_cast<float>(strike_every)));
            const auto saw = [&](double hz) {
                const auto period = static_cast<std::size_t>(c.rate / hz);
                return 2.0f * static_cast<float>(i % period) / static_cast<float>(period) - 1.0f;
            };
            noise = noise * 1664525u + 1013904223u;
            const float hiss = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
            left[i] = height * decay * (saw(30.0) + 0.3f * saw(6000.0) + 0.1f * hiss);
            right[i] = height * decay * (saw(220.0) - 0.2f * saw(1000.0) + 0.1f * hiss);
        }
        const auto levels = dynamics::note_levels(left, right, c.rate);
        std::uint64_t h = 0xCBF29CE484222325ULL;
        for (const double level : levels) {
            EXPECT_GT(level, -100.0) << c.rate;
            const auto bits = std::bit_cast<std::uint64_t>(level);
            for (int b = 0; b < 8; ++b) h = (h ^ ((bits >> (8 * b)) & 0xFFu)) * 0x100000001B3ULL;
        }
        EXPECT_EQ(h, c.hash) << c.rate;
        if (h != c.hash) std::printf("got 0x%016llXULL at %g Hz\n", static_cast<unsigned long long>(h), c.rate);
    }
}

TEST(DynamicsTable, AKeyThatCannotBeMeasuredStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const dynamics::KeyEngine no_engine = [](int) { return std::unique_ptr<Engine>(); };
    const dynamics::KeyEngine throwing = [](int) -> std::unique_ptr<Engine> { throw std::runtime_error("no memory"); };
    for (const auto* build : {&no_engine, &throwing})
        EXPECT_DEATH((void)dynamics::measure_keys({40, 52, 64}, kRate, *build), "dynamics: a key's measurement");
}

TEST(DynamicsKey, WhatSharesAMeasurement) {
    const params::Params base;
    const auto key = [](const params::Params& p, double rate = 48000.0, std::uint64_t seed = 1) {
        return dynamics::key_text(dynamics::neutral(p), rate, seed);
    };
    const std::string k0 = key(base);
    struct Case { const char* knob; double value; bool shares; };
    const Case cases[] = {
        {"dynamics", 30, true}, {"reverb_amount", 0.9, true}, {"eq_1k", 6, true}, {"gain", -6, true},
        {"amp_on", 1, true}, {"cab_size", 0.9, true}, {"pickup_level", 6, true}, {"finger_noise", 1, true},
        {"pluck_vary", 0, true}, {"space_level", -3, true}, {"string_low", 45, false}, {"pluck_point", 0.3, false},
    };
    for (const auto& c : cases) {
        params::Params p = base;
        ASSERT_TRUE(p.set(c.knob, c.value)) << c.knob;
        EXPECT_EQ(key(p) == k0, c.shares) << c.knob;
    }
    params::Params curved = base;
    ASSERT_TRUE(curved.apply_curve("pluck_point=0.1,0,0,0,0,0,0,0"));
    EXPECT_NE(key(curved), k0);
    EXPECT_NE(key(base, 44100.0), k0);
    EXPECT_NE(key(base, 48000.0, 2), k0);
    EXPECT_NE(key(base, 48000.5).find("|48000.5|"), std::string::npos);
}

TEST_F(Dynamics, FileIsWrittenAndCheckedWhole) {
    params::Params p;
    ASSERT_TRUE(p.set("string_low", 43));
    const auto factory = stepped(3.0);
    const std::string key = dynamics::key_text(dynamics::neutral(p), kRate, 77);
    const auto path = dynamics::kept_file(key);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->parent_path(), dir_ / "korvane" / "korvane-dynamics");
    EXPECT_EQ(path->extension(), ".levels");
    EXPECT_EQ(path->stem().string().size(), 16u);
    // Named for the key and the measurement's version, not for the program's build.
    EXPECT_EQ(path->filename(), dynamics::kept_name(key, dynamics::COMPUTATION, dynamics::arithmetic()));
    EXPECT_NE(path->filename(), dynamics::kept_name(key, dynamics::COMPUTATION + 1, dynamics::arithmetic()));

    g_builds = 0;
    const auto measured = dynamics::levels_for(p, kRate, 77, factory);
    EXPECT_EQ(g_builds, 3);
    ASSERT_EQ(fs::file_size(*path), key.size() + 1025);
    const std::string good = *korvane_base::cache_files::read_whole(*path, 1 << 20);
    EXPECT_EQ(dynamics::accepted_file(good, key), measured->level);

    // Damaged content is not accepted: one byte short, another key's first line, a NaN level.
    const auto nan_at_64 = [&] {
        std::string s = good;
        const double nan = std::nan("");
        std::memcpy(s.data() + key.size() + 1 + 64 * 8, &nan, 8);
        return s;
    }();
    // A table that breaks its own invariants is not accepted either.
    const auto with_level = [&](std::size_t v, double value) {
        std::string s = good;
        std::memcpy(s.data() + key.size() + 1 + v * 8, &value, 8);
        return s;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::string damaged[] = {
        good.substr(0, good.size() - 1),                     // one byte short
        good + '\0',                                          // one byte long
        "another key" + good.substr(key.size()),              // another key's first line
        key + "x" + good.substr(key.size() + 1),              // no line feed after the key
        nan_at_64,                                            // not a number
        with_level(10, -inf),                                 // infinite
        with_level(127, -0.5),                                // the top is not 0
        with_level(0, measured->level[1] - 1.0),              // entry 0 differs from entry 1
        with_level(64, measured->level[65] + 0.5),            // louder than the velocity above
    };
    for (std::size_t i = 0; i < std::size(damaged); ++i) EXPECT_FALSE(dynamics::accepted_file(damaged[i], key)) << i;
}

TEST_F(Dynamics, DamagedFileIsRemeasuredByLevelsFor) {
    params::Params p;
    ASSERT_TRUE(p.set("string_low", 47));
    const auto factory = stepped(3.0);
    // Distinct seeds give distinct keys, so each round starts from the file, not the memory cache.
    for (std::uint64_t seed : {1001u, 1002u}) {
        const std::string key = dynamics::key_text(dynamics::neutral(p), kRate, seed);
        const auto path = *dynamics::kept_file(key);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << key << '\n' << std::string(1023, '\0');  // one byte short
        g_builds = 0;
        const auto levels = dynamics::levels_for(p, kRate, seed, factory);
        EXPECT_EQ(g_builds, 3) << "a short file is not accepted";
        EXPECT_EQ(fs::file_size(path), key.size() + 1025) << "and is rewritten whole";
        EXPECT_EQ(levels->level[127], 0.0);
    }
}

TEST_F(Dynamics, GoodFileIsUsedWithoutMeasuring) {
    params::Params p;
    ASSERT_TRUE(p.set("string_low", 50));
    const std::string key = dynamics::key_text(dynamics::neutral(p), kRate, 5);
    const auto path = *dynamics::kept_file(key);
    fs::create_directories(path.parent_path());
    std::array<double, 128> table{};
    for (std::size_t v = 0; v < 128; ++v) table[v] = v == 0 ? -12.7 : -12.7 * (127.0 - static_cast<double>(v)) / 126.0;
    std::ofstream out(path, std::ios::binary);
    out << key << '\n';
    out.write(reinterpret_cast<const char*>(table.data()), sizeof table);
    out.close();
    g_builds = 0;
    const auto levels = dynamics::levels_for(p, kRate, 5, stepped(3.0));
    EXPECT_EQ(g_builds, 0);
    EXPECT_EQ(levels->level, table);
}

// What another user or program could plant where the table is kept: a forged table behind a
// link at the folder, a link at the file, a pipe that would block a reader for ever, a folder.
// Each time the levels are measured, right, and nothing behind a link changes.
TEST_F(Dynamics, PlantedThingsAtTheCacheAreNotTrusted) {
    params::Params p;
    ASSERT_TRUE(p.set("string_low", 52));
    const auto factory = stepped(3.0);
    const fs::path victim = dir_ / "victim";
    enum class Plant { FolderLink, FileLink, Pipe, Folder };
    std::uint64_t seed = 2001;
    for (const Plant plant : {Plant::FolderLink, Plant::FileLink, Plant::Pipe, Plant::Folder}) {
        const std::string key = dynamics::key_text(dynamics::neutral(p), kRate, ++seed);
        const auto path = *dynamics::kept_file(key);
        fs::remove_all(path.parent_path());
        fs::remove_all(victim);
        fs::create_directories(victim);
        // A forged table that keeps every rule of the data: 6 dB louder at the bottom.
        std::string forged = key + '\n';
        for (int v = 0; v < 128; ++v) {
            const double level = v == 127 ? 0.0 : -6.0;
            forged.append(reinterpret_cast<const char*>(&level), 8);
        }
        std::ofstream(victim / path.filename(), std::ios::binary) << forged;
        switch (plant) {
        case Plant::FolderLink: fs::create_directory_symlink(victim, path.parent_path()); break;
        case Plant::FileLink:
            fs::create_directories(path.parent_path());
            fs::create_symlink(victim / path.filename(), path);
            break;
        case Plant::Pipe:
            fs::create_directories(path.parent_path());
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            break;
        case Plant::Folder: fs::create_directories(path); break;
        }
        g_builds = 0;
        const auto levels = dynamics::levels_for(p, kRate, seed, factory);
        EXPECT_EQ(g_builds, 3) << static_cast<int>(plant);
        EXPECT_EQ(levels->level, dynamics::measure(dynamics::neutral(p), kRate, seed, factory))
            << static_cast<int>(plant);
        std::ifstream in(victim / path.filename(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), forged) << static_cast<int>(plant);
        EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator{}), 1);
    }
}

TEST_F(Dynamics, MemoryCacheSharesAndEmptiesAtTheLimit) {
    params::Params p;
    const auto factory = stepped(2.0);
    const auto first = dynamics::levels_for(p, kRate, 5000, factory);
    g_builds = 0;
    EXPECT_EQ(dynamics::levels_for(p, kRate, 5000, factory), first) << "the same table, shared";
    EXPECT_EQ(g_builds, 0);
    // Fill the cache to its limit with other keys, then one more empties it. Those keys come
    // from kept files: a table read and a table measured enter the memory cache the same way,
    // and 65 measurements would cost far more than the cache they fill.
    const auto kept = [&](std::uint64_t seed) {
        const std::string key = dynamics::key_text(dynamics::neutral(p), kRate, seed);
        const auto path = *dynamics::kept_file(key);
        fs::create_directories(path.parent_path());
        std::string content = key + '\n';
        for (int v = 0; v < 128; ++v) {
            const double level = -12.0 * (127.0 - std::max(v, 1)) / 126.0;
            content.append(reinterpret_cast<const char*>(&level), sizeof level);
        }
        std::ofstream(path, std::ios::binary) << content;
        return dynamics::levels_for(p, kRate, seed, factory);
    };
    for (std::uint64_t seed = 6000; dynamics::memory_cache_size() < dynamics::MEMORY_CACHE_LIMIT; ++seed) (void)kept(seed);
    EXPECT_EQ(dynamics::memory_cache_size(), dynamics::MEMORY_CACHE_LIMIT);
    (void)kept(9999);
    EXPECT_EQ(dynamics::memory_cache_size(), 1u);
    EXPECT_EQ(g_builds, 0) << "every key after the first was read from its file";
}

TEST_F(Dynamics, TwoThreadsMeasuringOneKeyAgree) {
    params::Params p;
    ASSERT_TRUE(p.set("string_low", 33));
    std::shared_ptr<const dynamics::Levels> a, b;
    std::thread ta([&] { a = dynamics::levels_for(p, kRate, 4242, stepped(3.0)); });
    std::thread tb([&] { b = dynamics::levels_for(p, kRate, 4242, stepped(3.0)); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->level, b->level);
    EXPECT_NEAR(a->level[1], -24.0, 0.1);
}
