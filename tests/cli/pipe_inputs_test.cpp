// The tool's inputs handed over as a shell hands them: through a pipe on its standard input, a
// process substitution <(…), or a FIFO. Each renders exactly what the file renders, and a FIFO
// that nobody writes to is refused at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/run_tool.hpp"
#include "korvane_base/read_file.hpp"
#include "support/eventually.hpp"
#include "support/midi_writer.hpp"
#include "support/temp_folder.hpp"
#include "support/waiting_writer.hpp"

namespace {

namespace fs = std::filesystem;
using korvane_test::run_program;

// A render that waits on a pipe nobody writes is killed here and fails its case.
constexpr double HANG_SECONDS = 60;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string read(const fs::path& path) { return korvane_base::read_file(path).value_or("<unreadable>"); }

// A shell line run by bash (for <(…)), with the tool's status and both streams.
korvane_test::ToolRun shell(const std::string& line) { return run_program("/bin/bash", {"-c", line}, "bash", {}, HANG_SECONDS); }

TEST(PipeInputs, RenderWhatTheFilesRender) {
    const korvane_test::TempFolder tmp("pipe-inputs");
    const fs::path& dir = tmp.path();
    const fs::path song = dir / "song.mid", part = dir / "part.qxevents", preset = dir / "preset.json";
    {
        korvane_test::MidiTrack t;
        t.note_on(0, 0, 60, 100).note_off(240, 0, 60).note_on(0, 0, 64, 90).note_off(240, 0, 64).end();
        const auto bytes = korvane_test::midi_file(0, 480, {t});
        std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::ofstream(part) << "0 /qx/note_on 67 100\n0.3 /qx/note_off 67\n";
    std::ofstream(preset) << R"({"params": {"amp_on": 0}})";
    const std::string tool = quoted(KORVANE_CLI) + " render ";
    const std::string options = " --quality draft --max-tail 0.2 -o ";
    const auto out = [&](const std::string& name) { return quoted(dir / name); };

    // What the files render, the references.
    for (const auto& line : {tool + quoted(song) + " --preset-file " + quoted(preset) + options + out("song.wav"),
                             tool + quoted(part) + options + out("part.wav")}) {
        const auto run = shell(line);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    const std::string song_wav = read(dir / "song.wav"), part_wav = read(dir / "part.wav");
    ASSERT_GT(song_wav.size(), 1000u);
    ASSERT_NE(song_wav, part_wav);

    // A FIFO whose writer came first: it waits in its open, and the render reads what it writes.
    const fs::path fifo = dir / "song.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string song_name = song.string(), fifo_name = fifo.string();
    const pid_t writer = ::fork();
    if (writer == 0) {
        // `cat song > fifo`, the open in this process itself, where the test can see it wait.
        const int fd = ::open(fifo_name.c_str(), O_WRONLY);
        if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
        ::execl("/bin/cat", "cat", song_name.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(writer, 0);
    ASSERT_TRUE(korvane_test::eventually([&] { return korvane_test::waiting_in_open(writer); }));

    struct Case {
        const char* what;
        std::string line;  // renders into "got.wav"
        const std::string& same_as;
    };
    const Case cases[] = {
        {"a pipe on the standard input", "cat " + quoted(song) + " | " + tool + "/dev/stdin --preset-file " + quoted(preset) +
                                             options + out("got.wav"),
         song_wav},
        {"the song and the preset by <(…)", tool + "<(cat " + quoted(song) + ") --preset-file <(cat " + quoted(preset) + ")" +
                                                options + out("got.wav"),
         song_wav},
        {"a FIFO", tool + quoted(fifo) + " --preset-file " + quoted(preset) + options + out("got.wav"), song_wav},
        {"a part file by <(…), its name telling nothing", tool + "<(cat " + quoted(part) + ")" + options + out("got.wav"),
         part_wav},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "got.wav");
        const auto run = shell(c.line);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(read(dir / "got.wav") == c.same_as) << "the pipe rendered other bytes than the file";
    }
    int status = 0;
    EXPECT_EQ(::waitpid(writer, &status, 0), writer);

    // A FIFO that nobody ever opens for writing is empty: refused at once, in one sentence, the
    // render ending while no writer comes. So is a pipe whose writer wrote nothing.
    const fs::path unwritten = dir / "unwritten.mid";
    ASSERT_EQ(::mkfifo(unwritten.c_str(), 0600), 0);
    const std::pair<std::string, std::string> refusals[] = {
        {tool + quoted(unwritten) + options + out("none.wav"), unwritten.string()},
        {"true | " + tool + "/dev/stdin" + options + out("none.wav"), "/dev/stdin"},
        {tool + quoted(song) + " --preset-file " + quoted(unwritten) + options + out("none.wav"),
         "preset file " + unwritten.string()},
    };
    for (const auto& [line, named] : refusals) {
        SCOPED_TRACE(line);
        const auto run = shell(line);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "error: cannot read " + named + ": no program wrote to the pipe\n");
    }
    EXPECT_FALSE(fs::exists(dir / "none.wav"));
}

}  // namespace
