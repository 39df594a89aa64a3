// Files made to hurt: stated rates that would make the work explode, preset and part "files"
// that are devices, FIFOs or folders, names that would drive the terminal, and a machine with
// no sound server. The tool answers each with its own words, in bounded memory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "cli/run_tool.hpp"
#include "korvane/files/wav_writer.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using korvane_test::run_tool;

// The sound server is out of reach, whatever the machine has: no runtime folder and a server
// address that leads nowhere. The audio library then has something to complain about.
const std::vector<std::string> NO_SOUND_SERVER = {"XDG_RUNTIME_DIR", "PULSE_SERVER=unix:/nonexistent/korvane-test"};

// A quiet 16-bit stereo noise of `bytes` bytes of samples, stating `rate`.
void write_wav(const fs::path& path, std::uint32_t rate, std::size_t bytes) {
    std::vector<float> s(bytes / 4);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(0.25 * std::sin(0.37 * static_cast<double>(i)));
    const std::vector<std::span<const float>> channels{s, s};
    ASSERT_TRUE(korvane::wav::write(path, channels, rate, korvane::Format::s16));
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

// A preset or part "file" that is a device, a FIFO or a folder is refused at once with the
// reader's words: nothing is read without end and nothing waits for a writer.
TEST(HostileInputs, PresetAndPartFilesAreRegularFiles) {
    korvane_test::TempFolder dir("hostile-files");
    const fs::path fifo = dir.path() / "pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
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
        {"/dev/zero", "not a regular file"}, {fifo, "not a regular file"}, {folder, "Is a directory (os error 21)"}};
    for (const auto& [path, why] : cases) {
        SCOPED_TRACE(path.string());
        const auto preset = run_tool({"render", song.string(), "--preset-file", path.string(), "-o", out});
        EXPECT_EQ(preset.status, 1);
        EXPECT_EQ(preset.err, "error: cannot read preset file " + path.string() + ": " + why + "\n");
        const auto part = run_tool({"render", path.string(), "-o", out});
        EXPECT_EQ(part.status, 1);
        EXPECT_EQ(part.err, "error: cannot read " + path.string() + ": " + why + "\n");
    }
    EXPECT_FALSE(fs::exists(out));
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
