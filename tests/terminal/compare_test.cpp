// The compare command in a real terminal: tool_probe in tmux plays two sine renders and a MIDI
// file beside them on the paced output, with its logging MIDI port; the output tap records what
// the device was given.
#include <cmath>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "korvane/files/wav_writer.hpp"
#include "korvane_core/audio/decode.hpp"
#include "support/built_paths.hpp"
#include "support/midi_writer.hpp"
#include "support/temp_folder.hpp"
#include "terminal/tmux.hpp"

namespace {

namespace fs = std::filesystem;
using korvane_test::comes_true;
using korvane_test::read_text;
using korvane_test::TempFolder;
using korvane_test::Tmux;

// The command looks for a port matching 'Midi Through', as its message in the test without the
// port shows, and this name satisfies it.
constexpr const char* through_port = "Midi Through Port-0";

// Writes two seconds of 440 Hz, 96000 frames at 48000 a second, with the same samples in both
// channels. A failed write ends only this helper, not the test that called it.
void sine(const fs::path& path, double amplitude) {
    std::vector<float> s(96000);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0));
    const std::vector<std::span<const float>> channels{s, s};
    ASSERT_TRUE(korvane::wav::write(path, channels, 48000, korvane::Format::f32));
}

// tool_probe's compare in a 130 x 40 pane, the shell noting how it ended.
struct CompareScene {
    CompareScene(const std::string& label, const std::string& options, bool logging_port) : folder("compare-" + label) {
        fs::create_directories(folder.path() / "cmp");
        sine(folder.path() / "cmp" / "Tone_1_loud.wav", 0.5);
        sine(folder.path() / "cmp" / "Tone_2_soft.wav", 0.125);
        korvane_test::MidiTrack t;
        // Onsets fall at ticks 0, 480, 960 and 1440, each note sounding for 240 ticks. Key 60 at
        // velocity 100 is what the log later shows as 3c 64.
        for (int i = 0; i < 4; ++i) t.note_on(i == 0 ? 0 : 240, 0, 60, 100).note_off(240, 0, 60);
        const auto midi = korvane_test::midi_file(0, 480, {t.end()});
        std::ofstream(folder.path() / "cmp" / "Tone.mid", std::ios::binary)
            .write(reinterpret_cast<const char*>(midi.data()), static_cast<std::streamsize>(midi.size()));
        // The first printed line lets a test check that the screen comes back. Errors go to a
        // file, so they can be compared apart from the drawn screen, and the final sleep keeps the
        // shell alive after the command ends, so the pane can still be read.
        std::ofstream(folder.path() / "scene.sh") << fmt::format(
            "ulimit -c 0\n"
            "printf 'the screen before\\n'\n"
            "export PROBE_MIDI_OUTS='{3}' PROBE_MIDI_LOG={0}/log KORVANE_TAP_WAV={0}/tap.wav\n"
            "{1} compare {2} {0}/cmp 2> {0}/err\n"
            "echo \"status $?\"\n"
            "echo done\n"
            "exec sleep 600\n",
            folder.path().string(), TOOL_PROBE, options, logging_port ? through_port : "Some Synth");
        // Started last, because the script and the files it names must exist by then.
        tmux.emplace(folder.path() / "scene.sh", 130, 40);
    }
    std::string pane() const { return fmt::format("{}", fmt::join(tmux->capture(), "\n")); }
    // A row past the capture reads as empty, so a short screen fails a comparison instead of
    // indexing out of range.
    std::string line(std::size_t i) const {
        const auto lines = tmux->capture();
        return i < lines.size() ? lines[i] : std::string();
    }
    // "done" is printed after the status line, so once it shows, the status can be checked without
    // another wait.
    bool ended() const { return comes_true([&] { return tmux->shows("done"); }); }

    // Declared before tmux, so it is destroyed after it: the session object goes before the folder
    // its script works in is removed.
    TempFolder folder;
    std::optional<Tmux> tmux;
};

// Peaks of the tapped output over windows of 0.1 s.
std::vector<float> window_peaks(const fs::path& tap) {
    const auto decoded = korvane_core::audio::decode(tap);
    EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error());
    std::vector<float> peaks;
    if (!decoded) return peaks;
    // Samples of the two channels are interleaved, so 4800 frames take 9600 values. The last
    // window may be shorter.
    const std::size_t window = 2 * 4800;
    for (std::size_t at = 0; at < decoded->samples.size(); at += window) {
        float p = 0.0f;
        for (std::size_t i = at; i < std::min(decoded->samples.size(), at + window); ++i)
            p = std::max(p, std::abs(decoded->samples[i]));
        peaks.push_back(p);
    }
    return peaks;
}

TEST(TerminalCompare, SwitchesMarksClicksAndSendsTheMidiVersion) {
    CompareScene scene("full", "--no-match", true);
    ASSERT_TRUE(comes_true([&] { return scene.tmux->shows("3 MIDI out"); })) << scene.pane();
    EXPECT_EQ(scene.line(0), " korvane-cli compare   test output   levels as in the files");
    EXPECT_EQ(scene.line(2), "  1 loud    2 soft    3 MIDI out");
    EXPECT_EQ(scene.line(3), " " + (scene.folder.path() / "cmp" / "Tone_1_loud.wav").string());
    // The size counts UTF-8 bytes, not columns: two for the indent and 378 for the glyphs, 380 in
    // all.
    EXPECT_EQ(scene.line(5).size(), 2 + 126 * 3u);  // 126 glyphs of three bytes
    EXPECT_NE(scene.line(6).find(" / 0:02.0   no origin: switching keeps the position"), std::string::npos);
    EXPECT_TRUE(scene.line(8).starts_with(" 1-9 or \u2190 \u2192   switch version")) << scene.line(8);
    EXPECT_EQ(scene.line(12).substr(0, 14), " 0            ");
    EXPECT_EQ(read_text(scene.folder.path() / "err"), "loading ...\n");

    // Lets the loud version fill several 0.1 s windows of the tap before the switch, for the check
    // of peaks at the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    scene.tmux->keys({"2"});
    ASSERT_TRUE(comes_true([&] { return scene.line(3).ends_with("Tone_2_soft.wav"); })) << scene.pane();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));

    // A click at the timeline's first column puts the origin on the piece's start.
    scene.tmux->keys({"-l", "\x1b[<0;3;6M\x1b[<0;3;6m"});
    // The mouse report just sent counts columns and rows from one: column 3 of row 6 is the first
    // glyph after the indent of line(5). Its M is the press and its m the release.
    ASSERT_TRUE(comes_true([&] { return scene.tmux->shows("origin at 0:00.0: switching jumps back there"); }))
        << scene.pane();

    scene.tmux->keys({"m"});
    ASSERT_TRUE(comes_true([&] { return scene.tmux->shows("marked: Tone  at 0:00.0  (heard: 2 soft)"); }))
        << scene.pane();
    EXPECT_EQ(read_text(scene.folder.path() / "cmp" / "compare_marks.txt"), "Tone  at 0:00.0  (heard: 2 soft)\n");
    // This capture keeps the escape sequences, so the colour can be checked too: 32 is green.
    const auto styled = scene.tmux->capture(true);
    EXPECT_TRUE(std::any_of(styled.begin(), styled.end(), [](const std::string& l) {
        return l.find("\x1b[32m marked:") != std::string::npos;
    })) << fmt::format("{}", fmt::join(styled, "\n"));

    scene.tmux->keys({"0"});
    // 90 is a note-on on the first channel, so this waits for a note of the MIDI file to reach the
    // port, not just for the screen to change.
    ASSERT_TRUE(comes_true([&] { return read_text(scene.folder.path() / "log").find("90 3c 64") != std::string::npos; }))
        << scene.pane();
    EXPECT_TRUE(scene.tmux->shows("sent to " + std::string(through_port))) << scene.pane();

    scene.tmux->keys({"q"});
    ASSERT_TRUE(scene.ended()) << scene.pane();
    EXPECT_TRUE(scene.tmux->shows("status 0")) << scene.pane();
    // The alternate screen and mouse tracking are off and the cursor is visible again, as a shell
    // expects to find them.
    EXPECT_EQ(scene.tmux->display("#{alternate_on} #{mouse_any_flag} #{cursor_flag}"), "0 0 1");
    EXPECT_EQ(scene.line(0), "the screen before");

    // The loud version at its own level (the player's gain is unity: 0.5 is not limited), then
    // the soft one, and the loud one never again.
    const auto peaks = window_peaks(scene.folder.path() / "tap.wav");
    // At 440 Hz a cycle spans about 109 frames and a window holds 44 cycles, so some sample comes
    // within 0.05 percent of the crest. The tolerance is far wider than that.
    const auto loud = [](float p) { return std::abs(p - 0.5f) < 0.005f; };
    const auto soft = [](float p) { return std::abs(p - 0.125f) < 0.003f; };
    const auto first_soft = std::find_if(peaks.begin(), peaks.end(), soft);
    ASSERT_NE(first_soft, peaks.end()) << fmt::format("{}", fmt::join(peaks, " "));
    EXPECT_TRUE(std::any_of(peaks.begin(), first_soft, loud)) << fmt::format("{}", fmt::join(peaks, " "));
    // The limit lies between the two levels, 0.125 and 0.5, so a return of the loud version would
    // cross it while silence during the MIDI version passes.
    EXPECT_TRUE(std::none_of(first_soft, peaks.end(), [](float p) { return p > 0.2f; }))
        << fmt::format("{}", fmt::join(peaks, " "));
}

TEST(TerminalCompare, WithoutThePortTheStatusSaysSo) {
    // The only port offered is "Some Synth", which the search does not match.
    CompareScene scene("no-port", "", false);
    ASSERT_TRUE(comes_true([&] { return scene.tmux->shows("no MIDI out"); })) << scene.pane();
    EXPECT_TRUE(scene.tmux->shows(" no MIDI out: there is no MIDI output port matching 'Midi Through' (Some Synth)"))
        << scene.pane();
    EXPECT_FALSE(scene.tmux->shows("MIDI out   ")) << scene.pane();  // no third version
    const auto styled = scene.tmux->capture(true);
    // Red, where the mark's confirmation in the test above is green.
    EXPECT_TRUE(std::any_of(styled.begin(), styled.end(), [](const std::string& l) {
        return l.find("\x1b[31m no MIDI out") != std::string::npos;
    })) << fmt::format("{}", fmt::join(styled, "\n"));
    // Escape leaves the command as q does, with status 0.
    scene.tmux->keys({"Escape"});
    ASSERT_TRUE(scene.ended()) << scene.pane();
    EXPECT_TRUE(scene.tmux->shows("status 0")) << scene.pane();
}

TEST(TerminalCompare, AnUnreadableOriginEndsBeforeTheTerminalIsTouched) {
    CompareScene scene("origin", "--origin abc", true);
    ASSERT_TRUE(scene.ended()) << scene.pane();
    EXPECT_EQ(scene.line(0), "the screen before");
    // The status stands directly below the line printed before the command, so nothing was drawn
    // in between.
    EXPECT_EQ(scene.line(1), "status 2");
    EXPECT_EQ(read_text(scene.folder.path() / "err"), "loading ...\nerror: --origin: cannot read 'abc' as a time\n");
}

TEST(TerminalCompare, AnOriginOutsideThePieceLandsOnItsEnds) {
    struct Case {
        std::string option, shown;
    };
    // 9:99 lies far past the end of the two-second files and lands on 0:02.0, while -3 lies before
    // the start and lands on 0:00.0. The equals sign keeps -3 attached to its option, since a word
    // starting with a dash could be taken for another one.
    for (const Case& c : {Case{"--origin 9:99", "origin at 0:02.0"}, Case{"--origin=-3", "origin at 0:00.0"}}) {
        // Made anew for each case: the previous scene is gone by then, so both can use the same
        // folder name.
        CompareScene scene("origin-ends", c.option + " --no-midi", true);
        ASSERT_TRUE(comes_true([&] { return scene.tmux->shows(c.shown); })) << c.option << "\n" << scene.pane();
        scene.tmux->keys({"q"});
        ASSERT_TRUE(scene.ended()) << scene.pane();
        EXPECT_TRUE(scene.tmux->shows("status 0")) << scene.pane();
    }
}

}  // namespace
