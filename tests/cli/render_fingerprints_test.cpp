// The tool's renders held to fingerprints of the samples they gave before the render's take and
// its levelling were reworked: where the samples live may change, a sample may not.
//
// The opening seconds of the demo song on the default sound and on the piano engine, at the three
// rates, levelled to -16 LUFS and not, to FLAC and to WAV, and a band of two of its channels. An
// excerpt is enough: the levelling's passes, the limiter and the meters meet a whole take either
// way. Under the sanitizers, which multiply the cost, the rows marked for them only.
//
// To make the fingerprints again (only for a change that is meant to alter the sound), run this
// test and copy the "got" values it prints into the tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/built_paths.hpp"
#include "korvane_core/midi/parse.hpp"
#include "korvane_core/midi/to_smf.hpp"
#include "render_run.hpp"
#include "support/cache_home.hpp"
#include "support/sample_fingerprint.hpp"
#include "support/sanitized.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane_test::SANITIZED;

namespace fs = std::filesystem;

void check(const fs::path& file, std::uint64_t expected, const std::string& row) {
    korvane_test::SampleFingerprint f;
    f.add(korvane_test::samples(file));
    korvane_test::expect_fingerprint(f, expected, row);
}

// A passage of the demo as a file of its own: every event from `from` to before `to` seconds,
// moved to start at 0.
std::vector<std::uint8_t> demo_passage(double from, double to) {
    const fs::path demo = fs::path(KORVANE_SOURCE_DIR) / "data" / "demo" / "first-light.mid";
    std::ifstream in(demo, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = korvane_core::midi::parse(bytes);
    EXPECT_TRUE(parsed.has_value());
    if (!parsed) return {};
    std::vector<korvane_core::midi::Event> kept;
    for (auto e : parsed->events) {
        if (e.time < from || e.time >= to) continue;
        e.time -= from;
        kept.push_back(e);
    }
    return korvane_core::midi::to_smf(kept);
}

class RenderFingerprints : public ::testing::Test {
protected:
    // The song the renders play.
    void song(double from, double to) {
        const auto bytes = demo_passage(from, to);
        std::ofstream(song_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    korvane::RenderArgs args(std::uint32_t rate, bool piano, const char* file) const {
        korvane::RenderArgs a;
        a.input = song_;
        a.output = folder_.path() / file;
        a.rate = rate;
        a.max_tail = 0.5;
        if (piano) {
            a.sound.sets = {"engine=1"};
            a.sound.quality = korvane::Quality::Draft;
        }
        return a;
    }

    korvane_test::TempFolder folder_{"render-fingerprints"};
    // Measured dynamics are kept here, not in the user's cache.
    korvane_test::CacheHome home_{folder_.path() / "cache"};
    fs::path song_ = folder_.path() / "opening.mid";
};

struct Row {
    bool piano;
    std::uint32_t rate;
    bool levelled;
    const char* file;  // its extension says the format
    std::uint64_t hash;
    bool sanitized = false;  // run under the sanitizers too
};

TEST_F(RenderFingerprints, RendersGiveTheSamplesTheyAlwaysGave) {
    song(0.0, 5.0);
    const Row table[] = {
        {false, 44100, true, "out.flac", 0x5BF6D1A8D1DC4B4DULL, true},
        {false, 44100, false, "out.wav", 0xFF81E2CF268DE260ULL},
        {false, 48000, true, "out.wav", 0xDF7729468A6A3EBEULL},
        {false, 48000, false, "out.flac", 0x8E450093BEF6EBA3ULL},
        {false, 96000, true, "out.flac", 0x27169F2674726949ULL},
        {false, 96000, false, "out.wav", 0x70152BC4D5D40218ULL},
        {true, 44100, false, "out.flac", 0x0ACD63317BBA4BD6ULL},
        {true, 48000, true, "out.flac", 0xF0E777376D6864CAULL, true},
        {true, 96000, true, "out.wav", 0x934269066F221554ULL},
    };
    for (const Row& row : table) {
        if (SANITIZED && !row.sanitized) continue;
        auto a = args(row.rate, row.piano, row.file);
        if (row.levelled) a.loudness = -16.0;
        const std::string name = std::string(row.piano ? "piano" : "guitar") + " at " + std::to_string(row.rate) +
                                 (row.levelled ? " levelled to " : " as rendered to ") + row.file;
        const auto run = korvane_test::run_render(a);
        ASSERT_TRUE(run.outcome.has_value()) << name << ": " << (run.outcome ? "" : run.outcome.error().message);
        EXPECT_EQ(run.err.find("LUFS") != std::string::npos, row.levelled) << name << ": " << run.err;
        check(*a.output, row.hash, name);
    }
}

// A band of the demo's two channels where both play: each part's own render, limited together.
TEST_F(RenderFingerprints, BandPartsGiveTheSamplesTheyAlwaysGave) {
    song(9.0, 13.0);
    auto a = args(48000, false, "unused.wav");
    a.output.reset();
    a.band_part = {{folder_.path() / "one.flac", -3.0f, 1}, {folder_.path() / "two.wav", 0.0f, 2}};
    const auto run = korvane_test::run_render(a);
    ASSERT_TRUE(run.outcome.has_value()) << (run.outcome ? "" : run.outcome.error().message);
    check(folder_.path() / "one.flac", 0x3241E9369DB88ADCULL, "band part one");
    check(folder_.path() / "two.wav", 0x7871BB92EE466CE6ULL, "band part two");
}

}  // namespace
