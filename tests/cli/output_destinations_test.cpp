// The tool's outputs aimed at what is not a file: pipes with and without a reader, its own
// standard output when that is a pipe, /dev/null and /dev/full. Each is written or refused in one
// sentence naming it, and the tool never waits on a pipe nobody reads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/run_tool.hpp"
#include "korvane_core/audio/decode.hpp"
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
                refusal = named + (dest == Dest::null || dest == Dest::full ? "it is a device"
                                   : dest == Dest::stdout_pipe            ? "it is one of the tool's open descriptors"
                                                                          : "it is a pipe") +
                          ", and a video is made only as a new named file";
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

// An output named by one of the tool's own descriptors is written at that descriptor, however the
// shell opened it: what the shell wrote there before and after the tool stays around a whole
// file, an appended file keeps its old content, and nothing is made beside it.
TEST(OutputDestinations, AnOwnDescriptorIsWrittenWhereTheShellOpenedIt) {
    const korvane_test::TempFolder tmp("output-descriptors");
    const fs::path& dir = tmp.path();
    const fs::path song = dir / "song.mid";
    short_song(song);
    const fs::path out = dir / "out.bin";
    const fs::path status = dir / "status";
    const std::pair<const char*, int> names[] = {{"/dev/stdout", 1}, {"/dev/stderr", 2}, {"/dev/fd/3", 3}, {"/proc/self/fd/3", 3}};
    enum class Opened { writing, appending, pipe };
    for (const auto& [name, fd] : names) {
        for (const Opened opened : {Opened::writing, Opened::appending, Opened::pipe}) {
            SCOPED_TRACE(std::string(name) + (opened == Opened::writing ? " >" : opened == Opened::appending ? " >>" : " |"));
            std::ofstream(out, std::ios::binary) << "OLD\n";
            const std::string n = std::to_string(fd);
            const std::string group = "{ printf 'HEADER\\n' >&" + n + "; '" + std::string(KORVANE_CLI) + "' render '" +
                                      song.string() + "' -o " + name + " --quality draft --max-tail 0; echo $? > '" +
                                      status.string() + "'; printf 'TRAILER\\n' >&" + n + "; }";
            const std::string script = opened == Opened::writing     ? group + " " + n + "> '" + out.string() + "'"
                                       : opened == Opened::appending ? group + " " + n + ">> '" + out.string() + "'"
                                                                     : group + " " + n + ">&1 | cat > '" + out.string() + "'";
            const auto run = run_program("/bin/sh", {"-c", script}, "sh", {}, HANG_SECONDS);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(read_whole(status), "0\n") << run.err;

            const std::string got = read_whole(out);
            const std::string before = opened == Opened::appending ? "OLD\nHEADER\n" : "HEADER\n";
            const std::string after = "TRAILER\n";
            ASSERT_GT(got.size(), before.size() + after.size());
            EXPECT_EQ(got.substr(0, before.size()), before);
            EXPECT_EQ(got.substr(got.size() - after.size()), after);
            const std::string wav = got.substr(before.size(), got.size() - before.size() - after.size());
            EXPECT_TRUE(whole_wav(wav)) << wav.size() << " bytes: " << wav.substr(0, 16);
            const auto decoded = korvane_core::audio::decode_image(std::as_bytes(std::span(wav.data(), wav.size())));
            ASSERT_TRUE(decoded) << decoded.error();
            float peak = 0;
            for (float v : decoded->samples) peak = std::max(peak, std::abs(v));
            EXPECT_GT(peak, 0.01f) << "the note is in the file";
            EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
        }
    }
}

// A sink keeps nothing a second write could cost: /dev/null takes two and three outputs of one
// render, by its name or through the tool's own descriptors. A file that holds data is still one
// output at most, also when a descriptor of the shell's leads to it.
TEST(OutputDestinations, SinksTakeSeveralOutputsAndDataFilesOne) {
    const korvane_test::TempFolder tmp("output-sinks");
    const fs::path& dir = tmp.path();
    const fs::path song = dir / "song.mid";
    short_song(song);
    const fs::path data = dir / "data.bin";
    const std::string render = "'" + std::string(KORVANE_CLI) + "' render '" + song.string() + "' --quality draft --max-tail 0 ";
    struct Case {
        const char* what;
        std::string line;
        std::string refusal;  // empty: written
    };
    const Case cases[] = {
        {"audio and report", render + "-o /dev/null --report /dev/null", ""},
        {"audio and both reports", render + "-o /dev/null --report /dev/null --load-report /dev/null", ""},
        {"two band parts", render + "--band-part 1=0=/dev/null --band-part 2=-3=/dev/null", ""},
        {"the tool's own descriptors on /dev/null",
         render + "-o /dev/stdout --report /dev/stderr --load-report /dev/stdout >/dev/null 2>/dev/null", ""},
        {"a descriptor and the file it writes", render + "-o /dev/stdout --report '" + data.string() + "' > '" + data.string() + "'",
         "the output (-o) and the report (--report) are one file: " + data.string()},
        {"one descriptor on a file, twice", render + "-o /dev/stdout --report /dev/stdout > '" + data.string() + "'",
         "the output (-o) and the report (--report) are one file: /dev/stdout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = run_program("/bin/sh", {"-c", "exec " + c.line}, "sh", {}, HANG_SECONDS);
        if (c.refusal.empty()) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err.find("error"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.err, "error: " + c.refusal + "\n");
            EXPECT_EQ(read_whole(data), "") << "the tool wrote into the file the shell opened for it";
        }
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
    }
}

// A video is made only as a new named file: aimed at a descriptor the shell opened, even one on a
// new file, it is refused in words that say so, and the shell's file stays as the shell made it.
TEST(OutputDestinations, AVideoAtADescriptorIsRefusedAsSuch) {
    const korvane_test::TempFolder tmp("output-video-descriptor");
    const fs::path& dir = tmp.path();
    const fs::path song = dir / "song.mid";
    short_song(song);
    const std::string video = "exec '" + std::string(KORVANE_CLI) + "' video '" + song.string() + "' --software -o ";
    const std::string why = ": it is one of the tool's open descriptors, and a video is made only as a new named file\n";
    const std::pair<std::string, std::string> cases[] = {
        {video + "/dev/fd/3 3> '" + (dir / "v.mp4").string() + "'", "/dev/fd/3"},
        {video + "/dev/stdout > '" + (dir / "new.mp4").string() + "'", "/dev/stdout"},
    };
    for (const auto& [line, named] : cases) {
        SCOPED_TRACE(named);
        const auto run = run_program("/bin/sh", {"-c", line}, "sh", {}, HANG_SECONDS);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "error: cannot write " + named + why);
    }
    EXPECT_EQ(fs::file_size(dir / "v.mp4"), 0u);
    EXPECT_EQ(fs::file_size(dir / "new.mp4"), 0u);
}

// Every refusal of an output names it, a long path cut in the middle as input paths are: the
// line keeps its head and the file's name and stays one short line, room's included.
TEST(OutputDestinations, RefusalsNameTheFileCutToALine) {
    const korvane_test::TempFolder tmp("output-refusals");
    const fs::path song = tmp.path() / "song.mid";
    short_song(song);
    const fs::path deep = tmp.path() / std::string(100, 'a') / std::string(100, 'b') / std::string(100, 'c');
    fs::create_directories(deep / "taken.wav");
    const std::string missing = ": No such file or directory (os error 2)\n";
    const std::string folder = ": Is a directory (os error 21)\n";
    struct Case {
        std::vector<std::string> args;
        fs::path named;
        std::string kind;  // "report " in "cannot write report {}"
        std::string why;
    };
    const Case cases[] = {
        {{"room", "-o", (deep / "taken.wav").string()}, deep / "taken.wav", "", folder},
        {{"room", "-o", (deep / "none" / "r.wav").string()}, deep / "none" / "r.wav", "", missing},
        {{"render", song.string(), "-o", (deep / "none" / "o.wav").string()}, deep / "none" / "o.wav", "", missing},
        {{"render", song.string(), "-o", (deep / "o.wav").string(), "--report", (deep / "taken.wav").string()},
         deep / "taken.wav", "report ", folder},
        {{"render", song.string(), "-o", (deep / "o.wav").string(), "--load-report", (deep / "none" / "l.json").string()},
         deep / "none" / "l.json", "load report ", missing},
        {{"render", song.string(), "--band-part", "1=0=" + (deep / "none" / "p.wav").string()}, deep / "none" / "p.wav", "",
         missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.named.filename().string());
        const auto run = run_program(KORVANE_CLI, c.args, KORVANE_CLI, {}, HANG_SECONDS);
        EXPECT_EQ(run.status, 2);
        const std::string head = "error: cannot write " + c.kind + c.named.string().substr(0, 120) + "[\u2026]";
        const std::string tail = c.named.string().substr(c.named.string().size() - 80) + c.why;
        EXPECT_TRUE(run.err.starts_with(head) && run.err.ends_with(tail)) << run.err;
        EXPECT_LT(run.err.size(), 300u) << run.err;
    }
    EXPECT_FALSE(fs::exists(deep / "o.wav"));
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

// A link another user planted in a sticky folder that others may write, under the name an output
// is to take, is refused by every output in the same sentence before anything is rendered, and
// the file it leads to stays byte for byte. The user's own link there is followed.
TEST(OutputDestinations, AnotherUsersLinkInASharedFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link another owner needs root";
    constexpr uid_t STRANGER = 4000124;  // no account on a test machine has it
    const korvane_test::TempFolder tmp("output-planted-link");
    const fs::path& dir = tmp.path();
    const fs::path song = dir / "song.mid", diary = dir / "diary.txt", shared = dir / "shared";
    short_song(song);
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path planted = shared / "mix.wav";
    for (const auto& output : OUTPUTS) {
        SCOPED_TRACE(output.what);
        const bool video = std::string_view(output.what) == "video -o";
        const bool report = std::string_view(output.what) == "--report";
        std::ofstream(diary, std::ios::trunc) << "dear diary";
        fs::create_symlink(diary, planted);
        ASSERT_EQ(::lchown(planted.c_str(), STRANGER, STRANGER), 0);
        std::vector<std::string> args = {video ? "video" : "render", song.string()};
        for (auto& a : output.args(planted.string(), dir)) args.push_back(std::move(a));
        if (video) args.push_back("--software");
        else args.insert(args.end(), {"--quality", "draft"});
        const auto run = run_program(KORVANE_CLI, args, KORVANE_CLI, {}, HANG_SECONDS);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "error: cannot write " + std::string(report ? "report " : "") + planted.string() +
                               ": it is a link in a folder that others may write, and it belongs to another user\n");
        EXPECT_EQ(read_whole(diary), "dear diary");
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
        EXPECT_EQ(temporaries_in(dir), std::vector<std::string>{});
        EXPECT_EQ(temporaries_in(shared), std::vector<std::string>{});
        fs::remove(planted);
    }

    // A pipe of the user's behind such a link is refused for the link before anything opens it,
    // not as a pipe nobody reads.
    const fs::path pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_symlink(pipe, planted);
    ASSERT_EQ(::lchown(planted.c_str(), STRANGER, STRANGER), 0);
    const auto piped = run_program(KORVANE_CLI, {"render", song.string(), "-o", planted.string(), "--quality", "draft"},
                                   KORVANE_CLI, {}, HANG_SECONDS);
    EXPECT_EQ(piped.status, 2);
    EXPECT_EQ(piped.err, "error: cannot write " + planted.string() +
                             ": it is a link in a folder that others may write, and it belongs to another user\n");
    fs::remove(planted);

    fs::create_symlink(diary, planted);
    const auto run = run_program(KORVANE_CLI, {"render", song.string(), "-o", planted.string(), "--quality", "draft"},
                                 KORVANE_CLI, {}, HANG_SECONDS);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(whole_wav(read_whole(diary)));
    EXPECT_TRUE(fs::is_symlink(planted));
}

}  // namespace

namespace {

// Another user's pipe (with them reading it) under an output's name in a sticky folder that
// others may write, and their link to one of the user's folders on an output's way, take no
// output of any kind: refused in one sentence before anything is rendered, nothing written
// anywhere. The user's own link there, a relative path and a file of the user's that is there
// already are written as ever.
TEST(OutputDestinations, AnotherUsersPipeOrFolderLinkInASharedFolderTakesNoOutput) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a pipe and a link another owner needs root";
    constexpr uid_t STRANGER = 4000124;  // no account on a test machine has it
    const korvane_test::TempFolder tmp("output-planted-pipe");
    const fs::path& dir = tmp.path();
    const fs::path song = dir / "song.mid", shared = dir / "shared", mine = dir / "mine";
    short_song(song);
    fs::create_directory(shared);
    fs::create_directory(mine);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path pipe = shared / "mix.wav", link = shared / "evil";

    struct Planted {
        const char* what;
        fs::path output;
        const char* why;
    };
    const Planted planted[] = {
        {"a pipe", pipe, "it is a pipe in a folder that others may write, and it belongs to another user"},
        {"a folder link", link / "x.wav",
         "a folder on its way is a link in a folder that others may write, and that link belongs to another user"},
    };
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    fs::create_directory_symlink(mine, link);
    for (const fs::path& p : {pipe, link}) ASSERT_EQ(::lchown(p.c_str(), STRANGER, STRANGER), 0);
    for (const auto& output : OUTPUTS) {
        const bool video = std::string_view(output.what) == "video -o";
        const bool report = std::string_view(output.what) == "--report";
        for (const Planted& p : planted) {
            SCOPED_TRACE(std::string(output.what) + " at " + p.what);
            const korvane_test::PipeReader reader(pipe, /*hold=*/true);
            ASSERT_TRUE(reader.open());
            std::vector<std::string> args = {video ? "video" : "render", song.string()};
            for (auto& a : output.args(p.output.string(), dir)) args.push_back(std::move(a));
            if (video) args.push_back("--software");
            else args.insert(args.end(), {"--quality", "draft"});
            const auto run = run_program(KORVANE_CLI, args, KORVANE_CLI, {}, HANG_SECONDS);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.err, "error: cannot write " + std::string(report ? "report " : "") + p.output.string() + ": " +
                                   p.why + "\n");
            EXPECT_EQ(reader.waiting(), 0u);
            EXPECT_EQ(std::distance(fs::directory_iterator(mine), {}), 0);
            EXPECT_FALSE(fs::exists(dir / "out.wav"));
            EXPECT_EQ(temporaries_in(shared), std::vector<std::string>{});
        }
    }

    // The user's own ways.
    const fs::path own = shared / "own";
    fs::create_directory_symlink(mine, own);
    std::ofstream(mine / "there.wav") << "an older mix";
    const fs::path relative = fs::relative(own / "rel.wav", fs::current_path());
    ASSERT_TRUE(relative.is_relative());
    for (const fs::path& output : {own / "x.wav", relative, own / "there.wav"}) {
        SCOPED_TRACE(output);
        const auto run = run_program(KORVANE_CLI, {"render", song.string(), "-o", output.string(), "--quality", "draft"},
                                     KORVANE_CLI, {}, HANG_SECONDS);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(whole_wav(read_whole(mine / output.filename())));
    }
    EXPECT_EQ(temporaries_in(mine), std::vector<std::string>{});
}

}  // namespace
