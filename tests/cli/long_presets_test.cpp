// Presets of many layers through the built tool. A slot plays the last layer that names it, so
// the tool builds one engine a slot: a preset of tens of thousands of layers (a few bytes each)
// renders and makes its video in the processor time and memory of a preset of four, with the
// same sound, inside an address space of 4 GB.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/measured_tool.hpp"
#include "korvane/presets/preset_documents.hpp"
#include "korvane_base/read_file.hpp"
#include "support/midi_writer.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's shadow memory needs more address space than the limit leaves. Its quarantine
// holds up to 256 MB of freed blocks, so reading a long document's many small values shows in
// the peak, and its checks make that reading several times slower: the margins take both in, and
// still fail an engine built for every layer, which takes minutes and gigabytes here.
constexpr long ADDRESS_KB = 0;
constexpr long SPARE_KB = 320 * 1024;
constexpr double TIME_FACTOR = 4;
#else
constexpr long ADDRESS_KB = 4L * 1024 * 1024;
constexpr long SPARE_KB = 16 * 1024;
constexpr double TIME_FACTOR = 2;
#endif
// Layers written as `0` read as the default sound on slots A, B, C and then D for every layer
// after: each preset below keeps the same four sounds, so each sounds the same.
constexpr std::size_t LAYER_COUNTS[] = {4, 300, 65526};

// The sound server is out of reach: the video command then encodes as it would on any machine.
const std::vector<std::string> NO_SOUND_SERVER = {"XDG_RUNTIME_DIR", "PULSE_SERVER=unix:/nonexistent/korvane-test"};

void write_song(const fs::path& path) {
    korvane_test::MidiTrack t;
    t.note_on(0, 0, 64, 100).note_off(96, 0, 64).end();
    const auto bytes = korvane_test::midi_file(0, 96, {t});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

fs::path write_layers(const fs::path& dir, std::size_t count) {
    std::string text = "{\"layers\":[";
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "0" : ",0";
    text += "]}";
    EXPECT_LE(text.size(), korvane::LARGEST_PRESET);
    const fs::path path = dir / ("layers" + std::to_string(count) + ".json");
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string bytes_of(const fs::path& path) { return korvane_base::read_file(path).value_or("<unreadable>"); }

// Each longer preset costs what the four-layer one cost, measured here on the same machine: a
// margin for what a loaded machine adds to processor time (caches shared with other tests, the
// system's share of the video's encoding varies by a second and more) and for reading the longer
// document. An engine built for every layer takes more than ten times the processor time at 300
// layers, and runs out of 4 GB.
void costs_as_four(const korvane_test::MeasuredRun& run, const korvane_test::MeasuredRun& four) {
    EXPECT_EQ(run.run.status, 0) << run.run.err;
    EXPECT_GT(run.peak_kb, 0);
    EXPECT_LT(run.peak_kb, four.peak_kb + four.peak_kb / 10 + SPARE_KB) << "four layers: " << four.peak_kb << " kB";
    EXPECT_LT(run.seconds, four.seconds * TIME_FACTOR + 0.5) << "four layers: " << four.seconds << " s";
}

TEST(LongPresets, RenderCostsWhatTheSlotsCost) {
    korvane_test::TempFolder dir("long-presets-render");
    const fs::path song = dir.path() / "song.mid";
    write_song(song);
    std::vector<korvane_test::MeasuredRun> runs;
    for (const std::size_t count : LAYER_COUNTS) {
        SCOPED_TRACE(std::to_string(count) + " layers");
        const fs::path out = dir.path() / ("out" + std::to_string(count) + ".wav");
        runs.push_back(korvane_test::measured_run(
            dir.path(),
            {"render", song.string(), "--preset-file", write_layers(dir.path(), count).string(), "--max-tail", "0.3", "-o", out.string()},
            NO_SOUND_SERVER, ADDRESS_KB));
        ASSERT_EQ(runs.back().run.status, 0) << runs.back().run.err;
        EXPECT_EQ(runs.back().run.err, "");
        costs_as_four(runs.back(), runs.front());
        EXPECT_EQ(bytes_of(out), bytes_of(dir.path() / "out4.wav"));
    }
}

TEST(LongPresets, VideoCostsWhatTheSlotsCost) {
    korvane_test::TempFolder dir("long-presets-video");
    const fs::path song = dir.path() / "song.mid";
    write_song(song);
    std::vector<korvane_test::MeasuredRun> runs;
    for (const std::size_t count : LAYER_COUNTS) {
        SCOPED_TRACE(std::to_string(count) + " layers");
        const fs::path out = dir.path() / ("video" + std::to_string(count) + ".mp4");
        runs.push_back(korvane_test::measured_run(dir.path(),
                                                  {"video", song.string(), "--preset-file", write_layers(dir.path(), count).string(),
                                                   "--software", "--no-end-card", "-o", out.string()},
                                                  NO_SOUND_SERVER, ADDRESS_KB));
        ASSERT_EQ(runs.back().run.status, 0) << runs.back().run.err;
        costs_as_four(runs.back(), runs.front());
        EXPECT_GT(fs::file_size(out), 0u);
    }
}

// A slot plays the last layer that names it, also when the layer it replaced carried the room:
// the layers then play in that slot's room, as the slot now sounds. Here the replaced layer is
// a very different sound (a long, full reverb), and the render is that of the preset without it.
TEST(LongPresets, AReplacedLayerIsNotHeardAndItsSlotKeepsTheRoom) {
    korvane_test::TempFolder dir("long-presets-replaced");
    const fs::path song = dir.path() / "song.mid";
    write_song(song);
    const std::string kept = R"({"slot": "B", "level": -6}, {"slot": "A", "params": {"gain": -3}})";
    const fs::path with = dir.path() / "with.json", without = dir.path() / "without.json";
    std::ofstream(with) << R"({"room": "A", "layers": [{"slot": "A", "params": {"reverb_amount": 1, "reverb_decay": 8, "gain": 6}}, )"
                        << kept << "]}";
    std::ofstream(without) << R"({"room": "A", "layers": [)" << kept << "]}";
    for (const fs::path& preset : {with, without}) {
        const auto run = korvane_test::run_tool({"render", song.string(), "--preset-file", preset.string(), "--max-tail", "0.5", "-o",
                                                 (dir.path() / preset.filename()).replace_extension(".wav").string()});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    EXPECT_EQ(bytes_of(dir.path() / "with.wav"), bytes_of(dir.path() / "without.wav"));
}

}  // namespace
