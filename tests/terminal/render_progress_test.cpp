// The progress lines of the render and video commands in a real terminal: tool_probe in tmux
// renders a song and a band and makes a video, each holding at half its rendering until the test
// has seen the line (PROBE_HOLD_AT_HALF); then the line must be gone, with whatever the command
// says after it starting on a clean line.
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "support/built_paths.hpp"
#include "support/midi_writer.hpp"
#include "support/temp_folder.hpp"
#include "terminal/tmux.hpp"

namespace {

namespace fs = std::filesystem;
using korvane_test::comes_true;
using korvane_test::TempFolder;
using korvane_test::Tmux;

// Each test follows the same path: building the scene writes the song, the pipe and the script and
// starts tmux; the test polls until the progress line stands on the pane's second row, calls
// release(), waits for the shell's "status" and then checks which rows are left. "status" is
// echoed only after the command has exited, so a capture taken then holds everything the command
// printed.
struct ProgressScene {
    explicit ProgressScene(const std::string& commands) : folder("render-progress") {
        korvane_test::MidiTrack t;
        // Arguments are delta, channel, note and velocity. Note i starts at tick 480 * i and lasts
        // 240, so the last one ends at 7 * 480 + 240 = 3600. Only channels 0 and 1 are used, which
        // the commands count as 1 and 2; the band test needs channel 3 to stay empty.
        for (int i = 0; i < 8; ++i) t.note_on(i == 0 ? 0 : 240, 0, 60 + i, 100).note_on(0, 1, 40 + i, 100).note_off(240, 0, 60 + i).note_off(0, 1, 40 + i);
        const auto midi = korvane_test::midi_file(0, 480, {t.end()});
        std::ofstream(folder.path() / "song.mid", std::ios::binary)
            .write(reinterpret_cast<const char*>(midi.data()), static_cast<std::streamsize>(midi.size()));
        hold = folder.path() / "hold";
        // The pipe has to exist before the script starts the command that waits on it.
        EXPECT_EQ(::mkfifo(hold.c_str(), 0600), 0);
        // The command is formatted first, to put the probe's path in its {}, and then inserted as
        // an argument that is not parsed again. The printf fills the first row, so the command's
        // own line stands on the second; the sleep keeps the pane alive for the captures.
        std::ofstream(folder.path() / "scene.sh") << fmt::format(
            "ulimit -c 0\n"
            "cd {0}\n"
            "printf 'the screen before\\n'\n"
            "export PROBE_HOLD_AT_HALF={0}/hold\n"
            "{1}\n"
            "echo \"status $?\"\n"
            "exec sleep 600\n",
            folder.path().string(), fmt::format(fmt::runtime(commands), TOOL_PROBE));
        // Started last, because the script, the song and the pipe must all be in place when the
        // shell runs.
        tmux.emplace(folder.path() / "scene.sh", 120, 30);
    }
    std::string pane() const { return fmt::format("{}", fmt::join(tmux->capture(), "\n")); }
    // Whether the pane's second line, where the command's line stands, matches `pattern`.
    bool line_matches(const std::string& pattern) const {
        const auto lines = tmux->capture();
        // The pattern must match the whole row, not just a part of it.
        return lines.size() > 1 && std::regex_match(lines[1], std::regex(pattern));
    }
    // Lets the held render go on.
    void release() const { std::ofstream(hold) << "go\n"; }

    TempFolder folder;
    fs::path hold;
    // Optional so that the constructor can write the files first; declared after folder, so it is
    // destroyed before the folder is.
    std::optional<Tmux> tmux;
};

TEST(TerminalRender, TheProgressLineStandsWhileARenderWorksAndIsGoneAtTheEnd) {
    ProgressScene scene("{} render song.mid -o take.flac --max-tail 0.2");
    // Held at half, the render must show 50 to 100 percent; the time left may be absent.
    ASSERT_TRUE(comes_true([&] { return scene.line_matches("rendering ([5-9][0-9]|100)%(, [0-9]+:[0-9][0-9] left)?"); }))
        << scene.pane();
    scene.release();
    ASSERT_TRUE(comes_true([&] { return scene.tmux->shows("status"); })) << scene.pane();
    const auto lines = scene.tmux->capture();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "the screen before");
    // The status stands on the very row the progress line had, so nothing of that line remains,
    // not even an empty row.
    EXPECT_EQ(lines[1], "status 0") << scene.pane();
}

TEST(TerminalRender, ABandsLineIsGoneBeforeItsWarningsAndItsSummary) {
    // Part 3 names a channel without notes, which brings the warning, yet it still counts among
    // the 3 parts.
    ProgressScene scene(
        "{} render song.mid --band-part 1=0=one.wav --band-part 2=-6=two.flac --band-part 3=0=three.wav --verbose");
    ASSERT_TRUE(comes_true([&] { return scene.line_matches("rendering 3 parts [0-9]+%(, [0-9]+:[0-9][0-9] left)?"); }))
        << scene.pane();
    scene.release();
    ASSERT_TRUE(comes_true([&] { return scene.tmux->shows("status"); })) << scene.pane();
    const auto lines = scene.tmux->capture();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "warning: no notes on channel 3") << scene.pane();
    EXPECT_TRUE(lines[2].starts_with("3 parts (channel 1 at +0.0 dB")) << scene.pane();
    EXPECT_EQ(lines[3], "status 0") << scene.pane();
}

TEST(TerminalRender, AVideosLineIsGoneBeforeItSaysWhereTheVideoIs) {
    ProgressScene scene("{} video \"$PWD/song.mid\" -o song.mp4 --no-end-card --landscape --software --theme light");
    ASSERT_TRUE(comes_true([&] { return scene.line_matches("making the video [0-9]+%(, [0-9]+:[0-9][0-9] left)?"); }))
        << scene.pane();
    scene.release();
    ASSERT_TRUE(comes_true([&] { return scene.tmux->shows("status"); })) << scene.pane();
    const auto lines = scene.tmux->capture();
    ASSERT_GE(lines.size(), 3u);
    // The path must be absolute although -o was given a relative one.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("/[^ ]*/song\\.mp4 \\([0-9.]+ s, made in [0-9.]+ s\\): .* LUFS.*")))
        << scene.pane();
    EXPECT_EQ(lines[2], "status 0") << scene.pane();
}

}  // namespace
