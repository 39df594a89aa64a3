/*
 * Runs the tool's video command through run_tool on small MIDI files written to a temp folder, and
 * checks its exit status and both output streams. One test walks a table of bad command lines and
 * then looks at what the refused runs left on disk. The other lets one video be made and checks
 * the report line, the file's size and the folder around it. Both compare the wording itself, so a
 * changed message in the command needs the same change here.
 */
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/run_tool.hpp"
#include "support/midi_writer.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using korvane_test::run_tool;

// Without notes the file holds just a controller event, so it still opens as MIDI and gets as far
// as the check for notes.
void write_song(const fs::path& p, bool notes = true) {
    korvane_test::MidiTrack t;
    if (notes) t.note_on(0, 0, 60, 100).note_off(480, 0, 60).note_on(0, 0, 64, 90).note_off(480, 0, 64).end();
    else t.controller(0, 0, 7, 100).end(960);
    const auto bytes = korvane_test::midi_file(0, 480, {t});
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the tool opens the file.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every refusal ends with status 2, one "error: …" line and nothing on the output, in the
// command's order of checks (each case also breaks what is checked after it).
TEST(VideoCommand, RefusalsInOrder) {
    const korvane_test::TempFolder tmp("video-command");
    const fs::path& dir = tmp.path();
    const std::string song = (dir / "song.mid").string();
    write_song(dir / "song.mid");
    // The upper-case ending must be accepted: the case that uses this file is refused for its
    // picture look, which is checked later.
    write_song(dir / "LOUD.MID");
    // A name that is nothing but ".mid" has no extension in std::filesystem's terms, and the
    // command refuses it although the content is a good song.
    write_song(dir / ".mid");
    // The bytes are a valid song here too, so the refusal can come from the name alone.
    write_song(dir / "song.txt");
    write_song(dir / "quiet.mid", false);
    fs::create_directory(dir / "folder.mp4");
    // This file serves three times: as an output that exists, as a parent that is no folder, and
    // at the end as HOME.
    std::ofstream(dir / "a-file") << "x";
    // The target is relative to the link's own folder, so the link points at itself and following
    // it ends in error 40.
    fs::create_symlink("loop.mp4", dir / "loop.mp4");
    fs::create_symlink("nowhere.mp4", dir / "dangling.mp4");
    const std::string missing = (dir / "missing.png").string();

    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // In the first case the relative path would be refused as well, but the theme is checked
    // before it. The look "sepia" gets through because that case names no picture, so the color is
    // what fails.
    const Case cases[] = {
        {{"no/such.mid", "--theme", "Sepia"}, "no theme \"Sepia\": quarn, warm or light"},
        {{"relative.mid", "--theme", "DARK"}, "The MIDI file relative.mid must be named by its whole path on this computer."},
        {{(dir / "song.txt").string(), "--theme", "QUARN"}, "That isn't a MIDI file Korvane can open: " + (dir / "song.txt").string() + "."},
        {{(dir / ".mid").string()}, "That isn't a MIDI file Korvane can open: " + (dir / ".mid").string() + "."},
        {{(dir / "gone.mid").string()}, "That isn't a MIDI file Korvane can open: " + (dir / "gone.mid").string() + "."},
        {{(dir / "LOUD.MID").string(), "--picture", missing, "--picture-look", ""}, "no picture look \"\": as-is, dimmed or blurred"},
        {{song, "--picture", missing, "--picture-look", "Blurred And Dimmed", "--note-color", "#12345"},
         "The video's note color must be colors or #RRGGBB, not \u201c#12345\u201d."},
        {{song, "--picture-look", "sepia", "--note-color", "FF8000"},
         "The video's note color must be colors or #RRGGBB, not \u201cFF8000\u201d."},
        {{song, "--picture", missing}, "The background picture missing.png isn't there any more."},
        {{song, "--note-color", "COLORS", "-o", ""}, "cannot make an empty path absolute"},
        {{song, "-o", song}, "cannot write " + song + ": it is the input file"},
        {{song, "-o", (dir / "folder.mp4").string()}, "cannot write " + (dir / "folder.mp4").string() + ": Is a directory (os error 21)"},
        {{song, "-o", (dir / "a-file").string()},
         "cannot write " + (dir / "a-file").string() + ": a file is there already, and a video never replaces one"},
        {{song, "-o", (dir / "loop.mp4").string()},
         "cannot write " + (dir / "loop.mp4").string() + ": Too many levels of symbolic links (os error 40)"},
        {{song, "-o", (dir / "dangling.mp4").string()},
         "cannot write " + (dir / "dangling.mp4").string() + ": a link to a missing file is there already, and a video never replaces one"},
        {{song, "--note-color", "#ff8000", "--set", "nope=1", "-o", (dir / "v.mp4").string()},
         "unknown parameter 'nope' (see `korvane-cli params`)"},
        {{(dir / "quiet.mid").string(), "-o", (dir / "v.mp4").string()},
         (dir / "quiet.mid").string() + ": This MIDI file has no notes, so there's nothing to make a video of."},
        {{song, "-o", (dir / "a-file" / "v.mp4").string()},
         "The videos folder " + (dir / "a-file").string() + " couldn't be made (Not a directory (os error 20))."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"video"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = run_tool(args);
        EXPECT_EQ(run.status, 2) << c.error;
        EXPECT_EQ(run.out, "") << c.error;
        EXPECT_EQ(run.err, "error: " + c.error + "\n");
    }
    // Two refused cases named v.mp4 as a usable output, so neither may have created it before
    // failing.
    EXPECT_FALSE(fs::exists(dir / "v.mp4"));
    // The single byte shows that the refused runs neither emptied nor replaced the file.
    std::ifstream kept(dir / "a-file");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "x");

    // Without -o the video goes to Documents/Korvane/videos: here a Documents under a file.
    ::setenv("HOME", (dir / "a-file").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    // HOME is now a regular file, so no folder can be made below it and the run fails at the
    // default place.
    const auto home = run_tool({"video", song});
    EXPECT_EQ(home.err, "error: The videos folder " + (dir / "a-file" / "Documents" / "Korvane" / "videos").string() +
                            " couldn't be made (Not a directory (os error 20)).\n");
}

TEST(VideoCommand, MakesTheVideoAtTheOutput) {
    const korvane_test::TempFolder tmp("video-command-made");
    const fs::path& dir = tmp.path();
    write_song(dir / "song.mid");
    // The video gets a folder of its own, so the listing at the end isn't mixed with song.mid.
    fs::create_directory(dir / "out");
    const auto run = run_tool({"video", (dir / "song.mid").string(), "-o", (dir / "out" / "v.mp4").string(), "--no-end-card",
                               "--landscape", "--software", "--theme", "light"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The whole output has to match, and "." doesn't match a line break, so exactly one line is
    // allowed. The time taken and the loudness vary, so just their form is fixed, while the length
    // must read 3.0 s.
    const std::regex line((dir / "out" / "v.mp4").string() +
                          R"( \(3\.0 s, made in \d+\.\d s\): -?\d+\.\d LUFS, true peak .*\n)");
    EXPECT_TRUE(std::regex_match(run.out, line)) << run.out;
    EXPECT_GT(fs::file_size(dir / "out" / "v.mp4"), 10'000u);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir / "out")) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"v.mp4"}) << "nothing else stays beside it";
}

}  // namespace
