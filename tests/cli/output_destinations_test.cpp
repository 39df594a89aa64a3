// The tool's outputs aimed at what is not a file: pipes with and without a reader, its own
// standard output when that is a pipe, /dev/null and /dev/full. Each is written or refused in one
// sentence naming it, and the tool never waits on a pipe nobody reads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli/run_tool.hpp"
#include "support/midi_writer.hpp"
#include "support/pipe_reader.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using korvane_test::run_program;

// A render that never waits is over in well under a second here; a tool held by a pipe would
// be killed at this bound (a hang check with room for a loaded machine and the sanitizers).
constexpr double HANG_SECONDS = 30;

enum class Dest { reader, no_reader, stdout_pipe, null, full };

struct Output {
    const char* what;
    // The arguments after the song, aiming this output at `at`.
    std::vector<std::string> (*args)(const std::string& at, const fs::path& dir);
};

const Output OUTPUTS[] = {
    {"-o", [](const std::string& at, const fs::path&) { return std::vector<std::string>{"-o", at}; }},
    {"--report",
     [](const std::string& at, const fs::path& dir) {
         return std::vector<std::string>{"-o", (dir / "out.wav").string(), "--report", at};
     }},
    {"--band-part", [](const std::string& at, const fs::path&) { return std::vector<std::string>{"--band-part", "1=0=" + at}; }},
    {"video -o", [](const std::string& at, const fs::path&) { return std::vector<std::string>{"-o", at}; }},
};

// Half a second of one note, or with `minutes` a last note that far on.
void short_song(const fs::path& path, std::uint32_t minutes = 0) {
    korvane_test::MidiTrack t;
    t.note_on(0, 0, 60, 100).note_off(240, 0, 60);
    if (minutes > 0) t.note_on(minutes * 60 * 960, 0, 62, 1).note_off(10, 0, 62);
    t.end();
    const auto bytes = korvane_test::midi_file(0, 480, {t});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether `bytes` are one whole WAV file: the RIFF size its header states is what came.
bool whole_wav(const std::string& bytes) {
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return false;
    std::uint32_t riff = 0;
    std::memcpy(&riff, bytes.data() + 4, 4);  // little-endian, as this machine
    return std::uint64_t{riff} + 8 == bytes.size();
}

// Whether `bytes` are a whole render report: one JSON object naming the output.
bool whole_report(const std::string& bytes) {
    return bytes.starts_with("{\n") && bytes.ends_with("}") && bytes.find("\"output\": ") != std::string::npos;
}

// The hidden temporaries a writer would have left in `folder`.
std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> left;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with('.') && name.ends_with(".part")) left.push_back(name);
    }
    return left;
}

TEST(OutputDestinations, WrittenOrRefusedInOneSentenceNamingIt) {
    const korvane_test::TempFolder tmp("output-destinations");
    const fs::path& dir = tmp.path();
    const fs::path song = dir / "song.mid";
    short_song(song);
    const fs::path fifo = dir / "out.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    for (const auto& output : OUTPUTS) {
        const bool video = std::string_view(output.what) == "video -o";
        const bool report = std::string_view(output.what) == "--report";
        for (const Dest dest : {Dest::reader, Dest::no_reader, Dest::stdout_pipe, Dest::null, Dest::full}) {
            const std::string at = dest == Dest::reader || dest == Dest::no_reader ? fifo.string()
                                   : dest == Dest::stdout_pipe                      ? "/dev/stdout"
                                   : dest == Dest::null                             ? "/dev/null"
                                                                                    : "/dev/full";
            SCOPED_TRACE(std::string(output.what) + " " + at + (dest == Dest::reader ? " (read)" : ""));
            fs::remove(dir / "out.wav");
            std::optional<korvane_test::PipeReader> reader;
            if (dest == Dest::reader) reader.emplace(fifo);

            std::vector<std::string> args = {video ? "video" : "render", song.string()};
            for (auto& a : output.args(at, dir)) args.push_back(std::move(a));
            if (video) args.push_back("--software");
            else args.insert(args.end(), {"--quality", "draft"});
            const auto run = run_program(KORVANE_CLI, args, KORVANE_CLI, {}, HANG_SECONDS);
            ASSERT_GE(run.status, 0) << "held until killed: " << run.err;

            // What the output's own refusal names it: the report by its kind as well.
            const std::string named = (report ? "cannot write report " : "cannot write ") + at + ": ";
            std::string refusal;
            if (video) {
                refusal = named + (dest == Dest::null || dest == Dest::full ? "it is a device" : "it is a pipe") +
                          ", and a video is written only to a new file";
            } else if (dest == Dest::no_reader) {
                refusal = named + "no program is reading the pipe (os error 32)";
            } else if (dest == Dest::full) {
                refusal = named + "No space left on device (os error 28)";
            }
            if (!refusal.empty()) {
                EXPECT_EQ(run.status, 2);
                EXPECT_EQ(run.err, "error: " + refusal + "\n");
                EXPECT_EQ(run.out, "");
            } else {
                EXPECT_EQ(run.status, 0) << run.err;
                const std::string got = dest == Dest::reader ? reader->finish() : dest == Dest::stdout_pipe ? run.out : "";
                if (dest == Dest::reader || dest == Dest::stdout_pipe) {
                    EXPECT_TRUE(report ? whole_report(got) : whole_wav(got)) << got.size() << " bytes: " << got.substr(0, 80);
                } else {
                    EXPECT_EQ(run.out, "");
                }
            }
            // A report's audio goes in place with the report or not at all.
            if (report) {
                EXPECT_EQ(whole_wav(read_whole(dir / "out.wav")), refusal.empty());
            }
            EXPECT_TRUE(fs::is_fifo(fifo));
            EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
            EXPECT_EQ(temporaries_in("/dev"), std::vector<std::string>{});
        }
    }
}

// A pipe nobody reads is found before the render, not after it: a ten-minute song, whose render
// holds about 700 MB for some seconds, is refused at once and in a fraction of that, whichever
// output names the pipe. (The memory tells a refusal before the render from one after it however
// busy the machine; the time bound allows for a loaded one and AddressSanitizer's own 200 MB.)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double REFUSED_WITHIN = 10;
constexpr long REFUSED_HOLDING_KB = 500 * 1024;
#else
constexpr double REFUSED_WITHIN = 2;
constexpr long REFUSED_HOLDING_KB = 300 * 1024;
#endif
TEST(OutputDestinations, APipeNobodyReadsIsRefusedBeforeTheRender) {
    const korvane_test::TempFolder tmp("output-before-render");
    const fs::path& dir = tmp.path();
    const fs::path song = dir / "long.mid";
    short_song(song, 10);
    const fs::path fifo = dir / "out.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string unread = ": no program is reading the pipe (os error 32)\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-o", fifo.string()}, "error: cannot write " + fifo.string() + unread},
        {{"-o", (dir / "out.wav").string(), "--load-report", fifo.string()}, "error: cannot write load report " + fifo.string() + unread},
        {{"--band-part", "1=0=" + (dir / "a.wav").string(), "--band-part", "2=0=" + fifo.string()},
         "error: cannot write " + fifo.string() + unread},
    };
    for (const auto& [outputs, refusal] : cases) {
        SCOPED_TRACE(outputs.front());
        std::vector<std::string> args = {"render", song.string(), "--quality", "draft"};
        args.insert(args.end(), outputs.begin(), outputs.end());
        const auto run = run_program(KORVANE_CLI, args, KORVANE_CLI, {}, HANG_SECONDS);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, refusal);
        EXPECT_LT(run.seconds, REFUSED_WITHIN);
        EXPECT_LT(run.peak_kb, REFUSED_HOLDING_KB);
    }
    EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
    EXPECT_FALSE(fs::exists(dir / "a.wav"));
}

}  // namespace
