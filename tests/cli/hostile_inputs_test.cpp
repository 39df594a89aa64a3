// Files made to hurt: stated rates that would make the work explode, preset and part "files"
// that are devices, FIFOs or folders, names that would drive the terminal, and a machine with
// no sound server. The tool answers each with its own words, in bounded memory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/run_tool.hpp"
#include "korvane/files/wav_writer.hpp"
#include "korvane/live/settings.hpp"
#include "korvane/presets/preset_documents.hpp"
#include "korvane_base/read_file.hpp"
#include "support/socket_file.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using korvane_test::run_tool;

// The sound server is out of reach, whatever the machine has: no runtime folder and a server
// address that leads nowhere. The audio library then has something to complain about.
const std::vector<std::string> NO_SOUND_SERVER = {"XDG_RUNTIME_DIR", "PULSE_SERVER=unix:/nonexistent/korvane-test"};

// send reading `song`: it reads its song once its port is open, here the probe's logging MIDI
// port, which logs into `dir`.
korvane_test::ToolRun send_past_its_port(const std::string& song, const fs::path& dir, double kill_after) {
    std::vector<std::string> env = NO_SOUND_SERVER;
    env.push_back("PROBE_MIDI_OUTS=Midi Through Port-0");
    env.push_back("PROBE_MIDI_LOG=" + (dir / "midi.log").string());
    return korvane_test::run_program(TOOL_PROBE, {"send", song, "--port", "Midi Through"}, KORVANE_CLI, env, kill_after);
}

// A quiet 16-bit stereo noise of `bytes` bytes of samples, stating `rate`.
void write_wav(const fs::path& path, std::uint32_t rate, std::size_t bytes) {
    std::vector<float> s(bytes / 4);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(0.25 * std::sin(0.37 * static_cast<double>(i)));
    const std::vector<std::span<const float>> channels{s, s};
    ASSERT_TRUE(korvane::wav::write(path, channels, rate, korvane::Format::s16));
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool has_control(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n') return true;
    return false;
}

// A stated rate decides how long a file becomes at the output's rate: compare refuses the rates
// no recording has, naming the rate and the range, and reads the others in memory in proportion
// to the file; loudness reads every one (below 8000 Hz it measures minus infinity).
TEST(HostileInputs, StatedRatesStayInBoundedMemory) {
    korvane_test::TempFolder dir("hostile-rates");
    const fs::path good = dir.path() / "good.wav";
    write_wav(good, 48000, 19200);
    struct Case {
        std::uint32_t rate;
        std::size_t bytes;
        bool compared;
    };
    const Case cases[] = {{0, 19200, false},         {1, 19200, false},      {1, 300000, false},
                          {100, 300000, false},      {7999, 300000, false},  {8000, 300000, true},
                          {192000, 300000, true},    {1000000000, 300000, false}};
    constexpr long LIMIT_KB = 200 * 1024;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.bytes) + " bytes");
        const fs::path file = dir.path() / ("stated_" + std::to_string(c.rate) + ".wav");
        write_wav(file, c.rate, c.bytes);

        const auto compared = run_tool({"compare", "--list", file.string(), good.string()}, KORVANE_CLI, NO_SOUND_SERVER);
        EXPECT_GT(compared.peak_kb, 0);  // the memory was looked at while the tool ran
        EXPECT_LT(compared.peak_kb, LIMIT_KB);
        if (c.compared) {
            EXPECT_EQ(compared.status, 0) << compared.err;
            EXPECT_EQ(compared.err, "");
        } else {
            EXPECT_EQ(compared.status, 2);
            EXPECT_EQ(compared.err, "error: " + file.string() + ": the file states a sample rate of " +
                                        std::to_string(c.rate) + " Hz, outside the 8000 to 768000 Hz that compare takes\n");
        }

        const auto measured = run_tool({"loudness", "--to=-16", file.string()});
        EXPECT_GT(measured.peak_kb, 0);
        EXPECT_LT(measured.peak_kb, LIMIT_KB);
        EXPECT_EQ(measured.status, 0) << measured.err;
        EXPECT_TRUE(measured.out.starts_with("stated_" + std::to_string(c.rate) + ".wav ")) << measured.out;
        if (c.rate < 8000) {
            EXPECT_NE(measured.out.find(" -inf LUFS"), std::string::npos) << measured.out;
        }
    }
}

// A preset or part "file" that is a device, a socket, a folder or a FIFO that nobody writes to is
// refused at once with the reader's words: nothing is read without end and nothing waits for a
// writer.
TEST(HostileInputs, PresetAndPartFilesThatHoldNoDocument) {
    korvane_test::TempFolder dir("hostile-files");
    const fs::path fifo = dir.path() / "pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socket = dir.path() / "socket.json";
    ASSERT_TRUE(korvane_test::make_socket_file(socket));
    const fs::path folder = dir.path() / "folder.json";
    fs::create_directories(folder);
    const fs::path song = dir.path() / "song.mid";
    {
        // One note of a quarter at 120 beats a minute.
        const unsigned char bytes[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 12,
                                       0, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0, 0xFF, 0x2F, 0};
        std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    const std::string out = (dir.path() / "out.wav").string();
    const std::pair<fs::path, std::string> cases[] = {
        {"/dev/zero", "it is not a regular file"},
        {fifo, "no program wrote to the pipe"},
        {socket, "it is not a regular file"},
        {folder, "it is a folder"}};
    for (const auto& [path, why] : cases) {
        SCOPED_TRACE(path.string());
        const auto preset = run_tool({"render", song.string(), "--preset-file", path.string(), "-o", out});
        EXPECT_EQ(preset.status, 1);
        EXPECT_EQ(preset.err, "error: cannot read preset file " + path.string() + ": " + why + "\n");
        const auto part = run_tool({"render", path.string(), "-o", out});
        EXPECT_EQ(part.status, 1);
        EXPECT_EQ(part.err, "error: cannot read " + path.string() + ": " + why + "\n");
    }
    // A preset file that reads but holds a knob it cannot have is named too.
    const std::pair<std::string, std::string> faults[] = {
        {R"({"params": {"gain": "loud"}})", "'gain' must be a number"},
        {R"({"params": {"k0": 1}})", "unknown parameter 'k0' (see `korvane-cli params`)"},
    };
    for (const auto& [text, why] : faults) {
        SCOPED_TRACE(text);
        const fs::path preset = dir.path() / "faulty.json";
        std::ofstream(preset) << text;
        const auto run = run_tool({"render", song.string(), "--preset-file", preset.string(), "-o", out});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "error: preset file " + preset.string() + ": " + why + "\n");
    }
    EXPECT_FALSE(fs::exists(out));
}

// A part file's bad line is quoted in a bounded length, however long: a megabyte of zero bytes
// (one line, each byte shown as U+FFFD) is refused in one short line that names the file. So is
// a file's name.
TEST(HostileInputs, ABadLineIsQuotedInABoundedLength) {
    korvane_test::TempFolder dir("hostile-line");
    const fs::path part = dir.path() / "zeros.qxevents";
    std::ofstream(part, std::ios::binary) << std::string(1 << 20, '\0');
    const auto run = run_tool({"render", part.string(), "-o", (dir.path() / "out.wav").string()});
    EXPECT_EQ(run.status, 1);
    const std::string shown = "\uFFFD";
    std::string cut;
    for (int i = 0; i < 120; ++i) cut += shown;
    cut += "[\u2026]";
    for (int i = 0; i < 80; ++i) cut += shown;
    EXPECT_EQ(run.err, "error: " + part.string() + ": line 1: not SECONDS ADDRESS ARG ...: " + cut + "\n");
    EXPECT_LT(run.err.size(), 1024u);
    EXPECT_FALSE(fs::exists(dir.path() / "out.wav"));

    // A name as long as an argument may be is quoted in a bounded length by every reader.
    const std::string name = "/nowhere/" + std::string(100'000, 'n') + ".mid";
    const std::string named = name.substr(0, 120) + "[\u2026]" + name.substr(name.size() - 80);
    const std::string too_long = "File name too long (os error 36)";
    const std::pair<std::vector<std::string>, std::string> runs[] = {
        {{"render", name, "-o", (dir.path() / "out.wav").string()}, "cannot read " + named + ": " + too_long},
        {{"loudness", name}, named + ": " + too_long},
        {{"compare", "--list", name, part.string()}, named + ": not found"},
        // A name past the system's bound is no path the video command can use; it names the file.
        {{"video", name},
         "The MIDI file " + std::string(120, 'n') + "[\u2026]" + std::string(76, 'n') +
             ".mid must be named by its whole path on this computer."},
    };
    for (const auto& [args, said] : runs) {
        SCOPED_TRACE(args.front());
        const auto refused = run_tool(args, KORVANE_CLI, NO_SOUND_SERVER);
        EXPECT_EQ(refused.err, "error: " + said + "\n");
    }
    EXPECT_EQ(send_past_its_port(name, dir.path(), 0).err, "error: " + named + ": " + too_long + "\n");
}

// ---- every input named from outside, against files that must not hold a program

// The kinds of file a name can lead to that are no document to read: a device that never ends,
// a FIFO with no writer, a socket (which cannot even be opened), a folder, a file past the
// reader's bound (sparse, so it costs no disk) and an empty file. `why` is what the checked open says of it; empty for the empty file, which
// each reader refuses in its own words. The tool's command line reads pipes: to it, the FIFO
// is an empty pipe (`tool_why`).
struct Hostile {
    std::string kind;
    fs::path path;
    std::string why;
    std::string tool_why;
};

// One file of each kind, named with `extension` (a link leads to /dev/zero, so the name can say
// what it was given as), the large one just past `bound` bytes.
std::vector<Hostile> hostile_files(const fs::path& dir, const std::string& extension, std::uintmax_t bound,
                                   const std::string& larger) {
    const fs::path zero = dir / ("zero" + extension);
    fs::create_symlink("/dev/zero", zero);
    const fs::path fifo = dir / ("fifo" + extension);
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socket = dir / ("socket" + extension);
    EXPECT_TRUE(korvane_test::make_socket_file(socket));
    const fs::path folder = dir / ("folder" + extension);
    fs::create_directories(folder);
    const fs::path large = dir / ("large" + extension);
    std::ofstream(large) << "x";
    fs::resize_file(large, bound + 1);
    const fs::path empty = dir / ("empty" + extension);
    std::ofstream{empty};
    const std::string not_regular = "it is not a regular file", folder_why = "it is a folder",
                      over = "it is larger than " + larger;
    return {{"/dev/zero", zero, not_regular, not_regular},
            {"a FIFO with no writer", fifo, not_regular, "no program wrote to the pipe"},
            {"a socket", socket, not_regular, not_regular},
            {"a folder", folder, folder_why, folder_why},
            {"a file over the bound", large, over, over},
            {"an empty file", empty, "", ""}};
}

// How long a refusal may take, and the memory it may hold (a program that builds its engine first
// holds about 35 MB). The time bound only tells a refusal from a wait or a read without end: a
// refusal takes a fraction of a second on a quiet machine, but the desktop start builds its sound
// first and a test machine running many tests at once stretches that several times over.
// AddressSanitizer's shadow and quarantine alone take some 200 MB of such a program.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double QUICK_SECONDS = 60;
constexpr long PEAK_LIMIT_KB = 400 * 1024;
#else
constexpr double QUICK_SECONDS = 15;
constexpr long PEAK_LIMIT_KB = 200 * 1024;
#endif
// A program that waits for ever is killed after this, so the test fails instead of hanging.
constexpr double KILL_AFTER = 90;

// Each run ended soon, in bounded memory, with `status` and one error line on its error stream
// that names `file`: `said`, or for the empty file any such line beginning with "error: ". (The
// play command reports its engine on that stream before it reads the file.)
void refused_quickly(const korvane_test::ToolRun& run, int status, const fs::path& file, const std::string& said) {
    EXPECT_EQ(run.status, status) << run.err;
    EXPECT_LT(run.seconds, QUICK_SECONDS);
    EXPECT_GT(run.peak_kb, 0);
    EXPECT_LT(run.peak_kb, PEAK_LIMIT_KB);
    std::vector<std::string> errors;
    for (std::size_t at = 0; at < run.err.size();) {
        const auto end = run.err.find('\n', at);
        const std::string line = run.err.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (line.starts_with("error: ")) errors.push_back(line);
        at = end == std::string::npos ? run.err.size() : end + 1;
    }
    ASSERT_EQ(errors.size(), 1u) << run.err;
    EXPECT_NE(errors.front().find(file.string()), std::string::npos) << errors.front();
    if (!said.empty()) {
        EXPECT_EQ(errors.front(), said);
    }
    EXPECT_TRUE(errors.front().ends_with("\n")) << run.err;
}

korvane_test::ToolRun tool(const std::vector<std::string>& args) {
    return korvane_test::run_program(KORVANE_CLI, args, KORVANE_CLI, NO_SOUND_SERVER, KILL_AFTER);
}

// MIDI files as every command that reads one is given them. Each command keeps the
// status its failures have: 1 for render, 2 for play, send and video.
TEST(HostileInputs, MidiFilesOfEveryCommand) {
    korvane_test::TempFolder dir("hostile-midi");
    const std::string out = (dir.path() / "out.wav").string();
    for (const auto& h : hostile_files(dir.path(), ".mid", korvane_base::LARGEST_DOCUMENT, "64 MiB")) {
        SCOPED_TRACE(h.kind);
        const std::string p = h.path.string();
        const auto reason = [&](const std::string& line) { return h.why.empty() ? std::string() : line + "\n"; };
        refused_quickly(tool({"render", p, "-o", out}), 1, p, reason("error: cannot read " + p + ": " + h.tool_why));
        refused_quickly(tool({"play", "--silent", p}), 2, p, reason("error: cannot read " + p + ": " + h.tool_why));
        refused_quickly(send_past_its_port(p, dir.path(), KILL_AFTER), 2, p, reason("error: " + p + ": " + h.tool_why));
        // The video command turns away what is no regular file before reading, in its own words.
        const std::string video_said = h.why.empty()              ? std::string()
                                       : h.kind == "a file over the bound" ? "error: The MIDI file " + p + " couldn't be read (" + h.why + ").\n"
                                       : "error: That isn't a MIDI file Korvane can open: " + p + ".\n";
        refused_quickly(tool({"video", p, "-o", (dir.path() / "out.mp4").string()}), 2, p, video_said);
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(dir.path() / "out.mp4"));
}

TEST(HostileInputs, PresetFilesOfTheRender) {
    korvane_test::TempFolder dir("hostile-presets");
    const fs::path song = dir.path() / "song.mid";
    {
        const unsigned char bytes[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 4,
                                       0, 0xFF, 0x2F, 0};
        std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    const std::string out = (dir.path() / "out.wav").string();
    for (const auto& h : hostile_files(dir.path(), ".json", korvane::LARGEST_PRESET, "128 KiB")) {
        SCOPED_TRACE(h.kind);
        const std::string p = h.path.string();
        refused_quickly(tool({"render", song.string(), "--preset-file", p, "-o", out}), 1, p,
                        h.why.empty() ? std::string() : "error: cannot read preset file " + p + ": " + h.tool_why + "\n");
    }
    EXPECT_FALSE(fs::exists(out));
}

// Audio files to measure or compare; a folder given to compare is looked into, and the line says
// that it held no audio rather than counting files.
TEST(HostileInputs, AudioFilesOfLoudnessAndCompare) {
    korvane_test::TempFolder dir("hostile-audio");
    const fs::path good = dir.path() / "good.wav";
    write_wav(good, 48000, 19200);
    for (const auto& h : hostile_files(dir.path(), ".wav", korvane_base::LARGEST_AUDIO_FILE, "4 GiB")) {
        SCOPED_TRACE(h.kind);
        const std::string p = h.path.string();
        const std::string why = h.why.empty() ? "neither a FLAC nor a WAV file" : h.tool_why;
        refused_quickly(tool({"loudness", p}), 1, p, "error: " + p + ": " + why + "\n");
        const std::string compared = h.kind == "a folder" ? "the folder holds no WAV or FLAC file" : why;
        refused_quickly(tool({"compare", "--list", p, good.string()}), 2, p, "error: " + p + ": " + compared + "\n");
    }
}

// The desktop program's start-up (the application the window shows, built headless by the probe)
// given each kind as its settings or as the MIDI file to load: it starts on what it can, and the
// status line it would show first says why. Nothing is written through what is no regular file.
TEST(HostileInputs, TheDesktopProgramStartsAndSaysWhy) {
    korvane_test::TempFolder dir("hostile-desktop");
    const auto probe = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all{"--silent", "--seconds", "0"};
        all.insert(all.end(), args.begin(), args.end());
        return korvane_test::run_program(APP_PROBE, all, APP_PROBE, NO_SOUND_SERVER, KILL_AFTER);
    };
    const auto started_quickly = [](const korvane_test::ToolRun& run) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_LT(run.seconds, QUICK_SECONDS);
        EXPECT_GT(run.peak_kb, 0);
        EXPECT_LT(run.peak_kb, PEAK_LIMIT_KB);
    };
    const auto settings_dir = dir.path() / "settings";
    fs::create_directories(settings_dir);
    for (const auto& h : hostile_files(settings_dir, ".json", korvane::live::LARGEST_SETTINGS, "1 MiB")) {
        SCOPED_TRACE("settings: " + h.kind);
        const std::string p = h.path.string();
        const auto run = probe({"--settings", p});
        started_quickly(run);
        if (h.why.empty()) {
            // An empty file holds nothing to keep: the start writes its first setting there.
            EXPECT_EQ(run.out.find("settings"), std::string::npos) << run.out;
            EXPECT_EQ(slurp(h.path), "{\n  \"sliders\": \"3\",\n  \"version\": 1\n}");
            continue;
        }
        EXPECT_NE(run.out.find("status: \"The settings file " + p + " can't be used: " + h.why +
                               ". Korvane starts on its defaults and keeps no settings.\""),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.err, "settings " + p + ": " + h.why + "; starting on the defaults, nothing is kept there\n");
    }
    EXPECT_TRUE(fs::is_fifo(settings_dir / "fifo.json"));
    EXPECT_TRUE(fs::is_directory(settings_dir / "folder.json"));
    EXPECT_TRUE(fs::is_symlink(settings_dir / "zero.json"));
    EXPECT_EQ(fs::file_size(settings_dir / "large.json"), korvane::live::LARGEST_SETTINGS + 1);
    EXPECT_EQ(fs::status(settings_dir / "socket.json").type(), fs::file_type::socket);
    EXPECT_EQ(std::distance(fs::directory_iterator(settings_dir), fs::directory_iterator()), 6);

    const auto files_dir = dir.path() / "files";
    fs::create_directories(files_dir);
    for (const auto& h : hostile_files(files_dir, ".mid", korvane_base::LARGEST_DOCUMENT, "64 MiB")) {
        SCOPED_TRACE("file: " + h.kind);
        const auto run = probe({"--settings", (dir.path() / "kept.json").string(), "--file", h.path.string()});
        started_quickly(run);
        // Named as it was given on the command line, not by its last part alone.
        const std::string said = "status: \"" + h.path.string() + " can't be played: " + h.why;
        EXPECT_NE(run.out.find(said), std::string::npos) << run.out;
    }
}

// File names holding ESC, BEL and CR are shown with U+FFFD in every line; and the audio
// library, finding no sound server, says nothing: list mode is silent about the output.
TEST(HostileInputs, NamesCannotDriveTheTerminalAndTheLibraryKeepsQuiet) {
    korvane_test::TempFolder dir("hostile-names");
    const std::string red = "Tune_1_\x1b[31mred\x07";
    const std::string back = "Tune_2_back\rover";
    write_wav(dir.path() / (red + ".wav"), 48000, 19200);
    write_wav(dir.path() / (back + ".wav"), 48000, 19200);
    const auto listed = run_tool({"compare", "--list", "--no-match", dir.path().string()}, KORVANE_CLI, NO_SOUND_SERVER);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    EXPECT_FALSE(has_control(listed.out));
    const std::string folder = dir.path().string();
    EXPECT_EQ(listed.out, "Tune  (0:00.1)\n"
                          "  1  1 \uFFFD[31mred\uFFFD               +0.0 dB  " + folder + "/Tune_1_\uFFFD[31mred\uFFFD.wav\n"
                          "  2  2 back\uFFFDover               +0.0 dB  " + folder + "/Tune_2_back\uFFFDover.wav\n");

    // An error line quoting such a name.
    std::ofstream(dir.path() / "bad\x1b]0;title\x07.wav") << "not audio";
    const auto refused = run_tool({"compare", "--list", (dir.path() / "bad\x1b]0;title\x07.wav").string(),
                                   (dir.path() / (red + ".wav")).string()}, KORVANE_CLI, NO_SOUND_SERVER);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "error: " + folder + "/bad\uFFFD]0;title\uFFFD.wav: neither a FLAC nor a WAV file\n");
}

}  // namespace
