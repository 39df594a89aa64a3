/*
 * Runs the built tool's loudness command on small WAV files and checks its lines, JSON, exit
 * status and errors. The fixture writes a stereo sine, the same sine in mono, silence and a file
 * that is not audio into a temporary folder for each test, with levels chosen so the figures can
 * be worked out by hand. One test also alters the WAV's length fields and streams it through
 * ffmpeg, then requires the figures of the untouched file; it needs ffmpeg and bash on the
 * machine.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/run_tool.hpp"
#include "korvane/cli/json.hpp"
#include "korvane/files/wav_writer.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane_test::run_tool;

// A 997 Hz sine of a given peak, `seconds` long at 48 kHz: -20 LUFS for a peak of 0.1 in both
// channels, by the loudness measure's own calibration.
std::vector<float> sine(double peak, double seconds) {
    // Three seconds make 144000 samples; a fraction of a sample is cut off.
    std::vector<float> s(static_cast<std::size_t>(seconds * 48000));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(peak * std::sin(2 * std::numbers::pi * 997.0 * static_cast<double>(i) / 48000.0));
    return s;
}

// The channels are taken by value and so outlive the spans that view them. A failed assertion
// returns from this helper only, but being fatal it also keeps the test body from running after
// SetUp.
void write(const std::filesystem::path& p, std::vector<std::vector<float>> channels) {
    std::vector<std::span<const float>> spans(channels.begin(), channels.end());
    ASSERT_TRUE(korvane::wav::write(p, spans, 48000, korvane::Format::f32));
}

// Reading skips leading spaces and stops at the first character that is not part of a number, so a
// right-aligned figure with its unit behind it works. The line must reach at least to `at`.
double number_after(const std::string& line, std::size_t at) { return std::stod(line.substr(at)); }

class Loudness : public ::testing::Test {
protected:
    void SetUp() override {
        write(stereo, {sine(0.1, 3), sine(0.1, 3)});
        write(mono, {sine(0.1, 3)});
        write(silent, {std::vector<float>(48000), std::vector<float>(48000)});
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the tool opens it.
        std::ofstream(broken) << "not audio";
    }
    // Must stay ahead of the paths, which are built from it: members are initialised in order of
    // declaration.
    korvane_test::TempFolder dir{"loudness"};
    std::filesystem::path stereo = dir.path() / "sine.wav", mono = dir.path() / "mono.wav",
                          silent = dir.path() / "silent.wav", broken = dir.path() / "broken.wav";
};

TEST_F(Loudness, TextLines) {
    auto run = run_tool({"loudness", stereo.string(), mono.string(), silent.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::istringstream in(run.out);
    std::vector<std::string> l;
    for (std::string s; std::getline(in, s);) l.push_back(s);
    ASSERT_EQ(l.size(), 3u);
    // The name column is 45 wide, 8 characters and 37 spaces here, and shows the file name without
    // its folder.
    EXPECT_EQ(l[0].substr(0, 45), "sine.wav" + std::string(37, ' '));
    EXPECT_NEAR(number_after(l[0], 45), -20.0, 0.1);
    // The loudness takes indexes 45 to 50 and this text the 18 from 51, so the true peak starts at
    // 69. A peak of 0.1 is 20 * log10(0.1) = -20 dB, the same figure as the loudness.
    EXPECT_EQ(l[0].substr(51, 18), " LUFS   true peak ");
    EXPECT_NEAR(number_after(l[0], 69), -20.0, 0.1);
    EXPECT_EQ(l[1].substr(45), l[0].substr(45));  // mono measures as its two equal channels
    // Both levels of silence are minus infinity, and the difference of two such values is not a
    // number.
    EXPECT_EQ(l[2], "silent.wav" + std::string(35, ' ') + "  -inf LUFS   true peak  -inf dB   peak over loudness  NaN dB");
}

TEST_F(Loudness, LevellingLineAndJson) {
    auto text = run_tool({"loudness", "--to=-14", stereo.string(), silent.string()});
    ASSERT_EQ(text.status, 0) << text.err;
    std::istringstream in(text.out);
    std::vector<std::string> l;
    for (std::string s; std::getline(in, s);) l.push_back(s);
    ASSERT_EQ(l.size(), 3u);  // no second line for silence
    // Going from -20 to -14 LUFS takes 6 dB, which lifts the true peak from -20 to -14 dB as well,
    // so the limiter has nothing to do. The 45 spaces set the line under the figures.
    EXPECT_EQ(l[1], std::string(45, ' ') + "-14.0 LUFS, true peak -14.0 dB (+6.0 dB from -20.0 LUFS; no limiting)");

    auto json = run_tool({"loudness", "--json", "--to", "-14.5", stereo.string(), silent.string()});
    ASSERT_EQ(json.status, 2);  // a separate value may not begin with '-'
    json = run_tool({"loudness", "--json", "--to=-14", stereo.string(), silent.string()});
    ASSERT_EQ(json.status, 0) << json.err;
    ASSERT_TRUE(json.out.ends_with("]\n"));
    const auto doc = korvane::cli::Json::parse(json.out);
    ASSERT_EQ(doc.size(), 2u);
    std::vector<std::string> keys;
    for (const auto& [k, _] : doc[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"file", "levelled", "lufs", "seconds", "true_peak"}));
    // JSON gives the path as it was passed, unlike the text lines.
    EXPECT_EQ(doc[0]["file"], stereo.string());
    EXPECT_EQ(doc[0]["seconds"], 3.0);
    EXPECT_NEAR(doc[0]["levelled"]["lufs"].get<double>(), -14.0, 0.05);
    EXPECT_EQ(doc[0]["levelled"]["limited"], 0.0);
    EXPECT_EQ(doc[0]["levelled"].size(), 5u);
    // JSON cannot write an infinity, so the levels of silence are null, and there is no levelled
    // result since no gain brings silence to a target.
    EXPECT_EQ(doc[1]["lufs"], nullptr);
    EXPECT_EQ(doc[1]["true_peak"], nullptr);
    EXPECT_EQ(doc[1]["levelled"], nullptr);
}

TEST_F(Loudness, ABadFileStopsTheCommand) {
    auto text = run_tool({"loudness", stereo.string(), broken.string(), mono.string()});
    EXPECT_EQ(text.status, 1);
    // The file before the bad one is already reported, and the mono file after it is never
    // reached.
    EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 1);
    EXPECT_TRUE(text.out.starts_with("sine.wav "));
    EXPECT_TRUE(text.err.starts_with("error: " + broken.string() + ": ")) << text.err;
    EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '\n'), 1);

    auto json = run_tool({"loudness", "--json", stereo.string(), broken.string()});
    EXPECT_EQ(json.status, 1);
    // Nothing of the array is printed on failure, so a reader never gets half a JSON document.
    EXPECT_EQ(json.out, "");
    EXPECT_EQ(json.err, text.err);
}

// A WAV whose lengths a writer into a pipe left as 0xFFFFFFFF, or whose data length runs past its
// end, measures and compares as the file written whole: by a fixture, by ffmpeg into a pipe kept
// as a file, and by ffmpeg straight into the tool through <(…).
TEST_F(Loudness, StreamedWavsMeasureAsTheFileWrittenWhole) {
    std::ifstream in(stereo, std::ios::binary);
    const std::string whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Offset of the data chunk's name: its length is the 4 bytes from +4 and its samples start at
    // +8.
    const std::size_t data = whole.find("data");
    ASSERT_NE(data, std::string::npos);
    // Works on a fresh copy each time, overwriting the RIFF length at byte 4 and the data length,
    // with `tail` added after the samples.
    const auto with_lengths = [&](std::uint32_t riff, std::uint32_t data_length, const std::string& tail) {
        std::string bytes = whole + tail;
        std::memcpy(bytes.data() + 4, &riff, 4);  // little-endian, as this machine
        std::memcpy(bytes.data() + data + 4, &data_length, 4);
        return bytes;
    };
    // Counts all bytes after the chunk's 8-byte head. The samples alone are 144000 frames of two
    // 4-byte floats, 1152000 bytes.
    const auto stated = static_cast<std::uint32_t>(whole.size() - data - 8);
    const std::string ffmpeg = "ffmpeg -v error -i '" + stereo.string() + "' -c copy -f wav -";
    // The second file keeps a true RIFF length but claims 1000 bytes, or 125 frames, beyond its
    // end. The third ends in 4 stray bytes, which must not count as a frame.
    const std::pair<std::string, std::string> made[] = {
        {"lengths.wav", with_lengths(0xFFFFFFFF, 0xFFFFFFFF, "")},
        {"past_end.wav", with_lengths(static_cast<std::uint32_t>(whole.size() - 8), stated + 1000, "")},
        {"half_frame.wav", with_lengths(0xFFFFFFFF, 0xFFFFFFFF, std::string(4, '\x11'))},  // half of 8 bytes
    };
    std::vector<std::string> files;
    for (const auto& [name, bytes] : made) {
        std::ofstream(dir.path() / name, std::ios::binary) << bytes;
        files.push_back((dir.path() / name).string());
    }
    // With cat in between, ffmpeg writes into a real pipe, where it cannot go back to fill in the
    // lengths once they are known.
    const auto piped = korvane_test::run_program("/bin/sh", {"-c", ffmpeg + " | cat > '" + (dir.path() / "ffmpeg.wav").string() + "'"}, "sh");
    ASSERT_EQ(piped.status, 0) << piped.err;
    files.push_back((dir.path() / "ffmpeg.wav").string());
    // A process substitution, not a path: it must reach bash unquoted, and ffmpeg runs anew for
    // each command that uses it.
    files.push_back("<(" + ffmpeg + ")");

    // The figures of a run, without the file's name: JSON for the loudness, the length and the
    // matched gains for compare.
    const auto figures = [&](const std::string& file) {
        const std::string tool = "'" + std::string(KORVANE_CLI) + "'";
        const auto measured = korvane_test::run_program("/bin/bash", {"-c", tool + " loudness --json " + file}, "bash");
        EXPECT_EQ(measured.status, 0) << file << ": " << measured.err;
        auto doc = korvane::cli::Json::parse(measured.out.empty() ? "[{}]" : measured.out);
        doc[0].erase("file");
        const auto compared = korvane_test::run_program(
            "/bin/bash", {"-c", tool + " compare --list '" + stereo.string() + "' " + file}, "bash",
            {"XDG_RUNTIME_DIR", "PULSE_SERVER=unix:/nonexistent/korvane-test"});
        EXPECT_EQ(compared.status, 0) << file << ": " << compared.err;
        std::vector<std::string> gains;
        // Captures a signed figure with one decimal ahead of " dB", so "+6.0 dB" gives "+6.0".
        const std::regex gain(R"(([+-]\d+\.\d) dB)");
        for (std::sregex_iterator m(compared.out.begin(), compared.out.end(), gain), end; m != end; ++m) gains.push_back((*m)[1]);
        return doc.dump() + " " + compared.out.substr(0, compared.out.find('\n')).substr(5) + " " + testing::PrintToString(gains);
    };
    const std::string expected = figures("'" + stereo.string() + "'");
    // Makes sure the reference was really measured; otherwise runs that all failed alike could
    // compare equal.
    EXPECT_NE(expected.find("\"seconds\":3.0"), std::string::npos) << expected;
    for (const auto& file : files) EXPECT_EQ(figures(file.starts_with("<(") ? file : "'" + file + "'"), expected) << file;
}

// No files is no error: the text form prints nothing, while the JSON form still prints a valid,
// empty array.
TEST_F(Loudness, NoFiles) {
    auto text = run_tool({"loudness"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out + text.err, "");
    auto json = run_tool({"loudness", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, "[]\n");
}

}  // namespace
