/*
 * Runs the tool's compare command with --list on files made in a temporary folder, and checks its
 * exit status, standard output and standard error to the character. The tests write short sines
 * through the WAV and FLAC writers, pass the paths to run_tool and compare the printed table of
 * pieces, versions and gains. Listings that succeed end with status 0, refusals with status 2 and
 * an error line. The expected text is built from the temporary folder's path, because the table
 * and the errors show full paths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "cli/run_tool.hpp"
#include "korvane/files/wav_writer.hpp"
#include "korvane/files/write_flac.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using korvane_test::run_tool;

// Zero frames give an empty vector, which is how the file without audio is made.
std::vector<float> sine(std::size_t frames, double rate, double amp) {
    std::vector<float> out;
    for (std::size_t t = 0; t < frames; ++t)
        out.push_back(static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(t) / rate)));
    return out;
}

// The rate shapes the sine and is also stated in the file, so a file can claim a rate that compare
// refuses, such as 0.
void write_wav(const fs::path& path, std::uint32_t rate, std::size_t frames, double amp) {
    const auto s = sine(frames, rate, amp);
    const std::vector<std::span<const float>> channels{s, s};
    ASSERT_TRUE(korvane::wav::write(path, channels, rate, korvane::Format::f32));
}

// Both channels get the same samples, stored at 24 bits.
void write_flac(const fs::path& path, std::uint32_t rate, std::size_t frames, double amp) {
    korvane_core::render::Rendered take;
    take.left = take.right = sine(frames, rate, amp);
    take.rate = rate;
    ASSERT_TRUE(korvane::write_flac(path, take, 24));
}

// Two renders of one piece, a 1 kHz sine each: one at 48 kHz and half scale, one at 44.1 kHz and
// a tenth of full scale. The 44.1 kHz one becomes floor(88198 * 48000 / 44100) = 95997 frames at
// the probe's 48 kHz, the piece's length (2.0 s). Matched, both peak at -1 dBFS: +5.0 and +19.0 dB.
TEST(CompareList, OnePieceWithAndWithoutMatching) {
    korvane_test::TempFolder tmp("list-piece");
    const std::string dir = tmp.path().string();
    write_flac(tmp.path() / "Nocturne_1_clean.flac", 48000, 96000, 0.5);
    write_wav(tmp.path() / "Nocturne_2_warm_room.wav", 44100, 88200, 0.1);

    // Given a folder, the tool lists the files in the order of their names. The two gains differ
    // by 14.0 dB, which is 20 log10(0.5 / 0.1), the difference between the sines themselves.
    const auto matched = run_tool({"compare", "--list", dir});
    EXPECT_EQ(matched.status, 0) << matched.err;
    EXPECT_EQ(matched.err, "");
    EXPECT_EQ(matched.out, "Nocturne  (0:02.0)\n"
                           "  1  1 clean                   +5.0 dB  " + dir + "/Nocturne_1_clean.flac\n"
                           "  2  2 warm_room              +19.0 dB  " + dir + "/Nocturne_2_warm_room.wav\n");

    // Files named one by one keep the order given: the first column counts positions, while the
    // label keeps the number from the file name. Without matching both gains are 0. The origin and
    // MIDI options are accepted beside --list and leave the listing unchanged.
    const auto own_levels = run_tool({"compare", "--no-match", "--list", dir + "/Nocturne_2_warm_room.wav",
                                      dir + "/Nocturne_1_clean.flac", "--origin", "x", "--no-midi"});
    EXPECT_EQ(own_levels.status, 0) << own_levels.err;
    EXPECT_EQ(own_levels.out, "Nocturne  (0:02.0)\n"
                              "  1  2 warm_room               +0.0 dB  " + dir + "/Nocturne_2_warm_room.wav\n"
                              "  2  1 clean                   +0.0 dB  " + dir + "/Nocturne_1_clean.flac\n");
}

// Names that do not group make one piece "files", labelled by their stems; labels are padded by
// characters, wide ones included.
TEST(CompareList, TheFallbackPiece) {
    korvane_test::TempFolder tmp("list-files");
    const std::string dir = tmp.path().string();
    write_wav(tmp.path() / "Überton.wav", 48000, 4800, 0.5);
    // The capital extension is taken as well. At 9600 frames this file is twice as long as the
    // other, and the piece's printed length follows the shorter one: 4800 frames, 0.1 s.
    write_wav(tmp.path() / "東京.WAV", 48000, 9600, 0.5);
    const auto run = run_tool({"compare", "--list", "--no-match", dir});
    EXPECT_EQ(run.status, 0) << run.err;
    // By the bytes of the names: "Ü" (C3 9C) before "東" (E6 9D B1).
    EXPECT_EQ(run.out, "files  (0:00.1)\n"
                       "  1  Überton                   +0.0 dB  " + dir + "/Überton.wav\n"
                       "  2  東京                        +0.0 dB  " + dir + "/東京.WAV\n");
}

TEST(CompareList, EveryRefusalIsOneErrorLineWithStatusTwo) {
    korvane_test::TempFolder tmp("list-errors");
    const fs::path root = tmp.path();
    const std::string dir = root.string();
    write_wav(root / "good_1_a.wav", 48000, 4800, 0.5);
    write_wav(root / "good_2_b.wav", 48000, 4800, 0.5);
    write_wav(root / "empty.wav", 48000, 0, 0.5);
    // Conversion from 44.1 kHz gives up two frames, as with 88200 becoming 88198 above, so nothing
    // is left of this file and it is refused like the empty one.
    write_wav(root / "short.wav", 44100, 2, 0.5);
    write_wav(root / "zero.wav", 0, 4800, 0.5);
    // Named as WAV but without a WAV header, so the refusal has to come from the content.
    std::ofstream(root / "text.wav") << "not audio";
    fs::create_directories(root / "none");
    std::ofstream(root / "none" / "notes.mp3") << "x";

    struct Case {
        std::vector<std::string> paths;
        std::string error;
        // No case in the table sets this, so each expects nothing on standard output, even where
        // good files come before the bad one.
        std::string out = "";
    };
    const std::vector<Case> cases = {
        {{dir + "/good_1_a.wav", dir + "/missing.wav"}, dir + "/missing.wav: not found"},
        {{dir + "/none", dir + "/good_1_a.wav"}, dir + "/none: the folder holds no WAV or FLAC file"},
        {{dir + "/good_1_a.wav"}, "give at least two audio files (or a folder holding them)"},
        {{dir + "/good_1_a.wav", dir + "/text.wav"}, dir + "/text.wav: neither a FLAC nor a WAV file"},
        {{dir + "/empty.wav", dir + "/good_1_a.wav"}, dir + "/empty.wav: it holds no audio"},
        {{dir + "/short.wav", dir + "/good_1_a.wav"}, dir + "/short.wav: it holds no audio"},
        {{dir + "/good_1_a.wav", dir + "/zero.wav"}, dir + "/zero.wav: the file states a sample rate of 0 Hz, outside the 8000 to 768000 Hz that compare takes"},
        // A later piece's failure leaves the earlier piece's lines printed.
        {{dir + "/good_1_a.wav", dir + "/good_2_b.wav", dir + "/empty.wav"}, dir + "/empty.wav: it holds no audio"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"compare", "--list"};
        args.insert(args.end(), c.paths.begin(), c.paths.end());
        const auto run = run_tool(args);
        EXPECT_EQ(run.status, 2) << c.error;
        // Comparing the whole of standard error shows that nothing is printed besides the one
        // line.
        EXPECT_EQ(run.err, "error: " + c.error + "\n");
        EXPECT_EQ(run.out, c.out);
    }

    // Two pieces, the second of which cannot load: the first stays listed.
    write_wav(root / "other_1_a.wav", 48000, 4800, 0.5);
    // The bad file is the second version of the second piece, so "good" is complete before the
    // failure.
    const fs::path bad = root / "other_2_b.wav";
    std::ofstream(bad) << "not audio";
    const auto run = run_tool({"compare", "--list", "--no-match", dir + "/good_1_a.wav", dir + "/good_2_b.wav",
                               dir + "/other_1_a.wav", bad.string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "error: " + bad.string() + ": neither a FLAC nor a WAV file\n");
    // Lines appear only for pieces that loaded in full: other_1_a.wav is readable, yet nothing of
    // its piece is listed.
    EXPECT_EQ(run.out, "good  (0:00.1)\n"
                       "  1  1 a                       +0.0 dB  " + dir + "/good_1_a.wav\n"
                       "  2  2 b                       +0.0 dB  " + dir + "/good_2_b.wav\n");
}

}  // namespace
