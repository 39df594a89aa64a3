#include "korvane/cli/render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvane/product/product.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_core/audio/decode.hpp"
#include "korvane_core/params/table.hpp"
#include "support/midi_writer.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::RenderArgs;
using korvane_test::midi_file;
using korvane_test::MidiTrack;

struct Run {
    korvane::Outcome outcome;
    std::string err;  // what the command printed on the error stream
};

Run run(const RenderArgs& args) {
    korvane::product::set_current(korvane::product::GUITAR);
    testing::internal::CaptureStderr();
    auto outcome = korvane::run_render(args);
    std::fflush(stderr);
    return {std::move(outcome), testing::internal::GetCapturedStderr()};
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

[[maybe_unused]] void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string read(const fs::path& path) { return korvane_base::read_file(path).value_or("<unreadable>"); }

// Half a second of one note on `channel` (0-based) at 120 beats a minute, 96 ticks a quarter.
std::vector<std::uint8_t> one_note(std::uint8_t channel = 0, std::uint8_t key = 64) {
    MidiTrack t;
    t.note_on(0, channel, key, 100).note_off(96, channel, key).end();
    return midi_file(0, 96, {t});
}

// A fresh folder with the one-note song as "song.mid", and render options with a short tail.
struct Fixture {
    korvane_test::TempFolder folder;
    fs::path song;
    RenderArgs args;

    explicit Fixture(const std::string& name, const std::vector<std::uint8_t>& midi = one_note()) : folder(name) {
        song = folder.path() / "song.mid";
        write_bytes(song, midi);
        args.input = song;
        args.output = folder.path() / "out.wav";
        args.max_tail = 0.3;
    }
    fs::path at(const std::string& name) const { return folder.path() / name; }
};

TEST(RenderCommand, RendersTheDemoToTheSameFlacTwice) {
    Fixture f("render-demo");
    f.args.input = fs::path(KORVANE_SOURCE_DIR) / "data" / "demo" / "first-light.mid";
    f.args.max_tail = 15;
    f.args.output = f.at("a.flac");
    const auto first = run(f.args);
    ASSERT_TRUE(first.outcome.has_value()) << first.outcome.error().message;
    EXPECT_EQ(first.err, "");
    f.args.output = f.at("b.flac");
    ASSERT_TRUE(run(f.args).outcome.has_value());
    const std::string a = read(f.at("a.flac")), b = read(f.at("b.flac"));
    EXPECT_GT(a.size(), 100000u);
    EXPECT_TRUE(a == b) << "two renders of the demo differ";

    auto decoded = korvane_core::audio::decode(f.at("a.flac"));
    ASSERT_TRUE(decoded.has_value());
}

}  // namespace
