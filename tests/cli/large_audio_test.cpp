// Audio files of hundreds of megabytes and of 4 GiB: loudness measures them in memory that does
// not grow with their length, compare holds each once, a file the memory given cannot hold is
// refused in one plain sentence, and a file that is no audio is refused before it is read. The
// large files are mostly silence kept as a hole in a sparse file: quick to make, no disk taken.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "cli/measured_tool.hpp"
#include "korvane/cli/json.hpp"
#include "korvane_core/audio/decode.hpp"
#include "korvane_core/loudness/integrated.hpp"
#include "korvane_core/loudness/true_peak.hpp"
#include "support/run_command.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's shadow memory needs more address space than any limit here leaves, its shadow
// and quarantine add to every peak, and its programs run several times slower: the files are
// smaller, the memory bounds are not checked and no address-space limit is set.
constexpr bool SANITIZED = true;
constexpr std::uint64_t LARGE_BYTES = 20'000'000;
constexpr double QUICK_SECONDS = 10;
#else
constexpr bool SANITIZED = false;
constexpr std::uint64_t LARGE_BYTES = 200'000'000;
constexpr double QUICK_SECONDS = 2;
#endif

constexpr std::uint32_t RATE = 48000;
constexpr std::uint64_t FOUR_GIB = 4ull << 30;

// The sound server is out of reach, so compare's list takes the usual rate, 48000 Hz.
const std::vector<std::string> NO_SOUND_SERVER = {"XDG_RUNTIME_DIR", "PULSE_SERVER=unix:/nonexistent/korvane-test"};

void put(std::string& s, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A WAV header whose sizes tell the truth about a data chunk of `data_bytes` bytes.
std::string wav_header(unsigned channels, unsigned bits, bool is_float, std::uint64_t data_bytes) {
    std::string h = "RIFF";
    put(h, 36 + data_bytes, 4);
    h += "WAVEfmt ";
    put(h, 16, 4);
    put(h, is_float ? 3 : 1, 2);
    put(h, channels, 2);
    put(h, RATE, 4);
    put(h, RATE * channels * bits / 8, 4);
    put(h, channels * bits / 8, 2);
    put(h, bits, 2);
    h += "data";
    put(h, data_bytes, 4);
    return h;
}

// A 16-bit stereo WAV of `data_bytes` bytes of samples: `seconds` of a 997 Hz sine of peak
// `peak` in both channels, then silence to the end (a hole in the file).
void tone_then_silence(const fs::path& path, double seconds, double peak, std::uint64_t data_bytes) {
    std::string bytes = wav_header(2, 16, false, data_bytes);
    const auto frames = static_cast<std::size_t>(seconds * RATE);
    for (std::size_t i = 0; i < frames; ++i) {
        const double x = peak * std::sin(2.0 * std::numbers::pi * 997.0 * static_cast<double>(i) / RATE);
        const auto v = static_cast<std::int16_t>(std::lround(x * 32767.0));
        put(bytes, static_cast<std::uint16_t>(v), 2);
        put(bytes, static_cast<std::uint16_t>(v), 2);
    }
    std::ofstream(path, std::ios::binary) << bytes;
    fs::resize_file(path, 44 + data_bytes);
}

// A file of `bytes` bytes: `head`, then zeros (a hole).
void sparse(const fs::path& path, const std::string& head, std::uint64_t bytes) {
    std::ofstream(path, std::ios::binary) << head;
    fs::resize_file(path, bytes);
}

// A run of the tool and the most memory it held (see measured_run).
struct Measured {
    korvane_test::ToolRun run;
    long peak_kb = 0;
};

Measured measured(const fs::path& dir, const std::vector<std::string>& args, long address_kb = 0) {
    auto m = korvane_test::measured_run(dir, args, NO_SOUND_SERVER, address_kb);
    return {std::move(m.run), m.peak_kb};
}

korvane::cli::Json measured_json(const korvane_test::ToolRun& run) {
    EXPECT_EQ(run.status, 0) << run.err;
    return korvane::cli::Json::parse(run.out);
}

// Loudness of a 200 MB WAV and of the same audio as FLAC (written by the reference encoder): read
// in pieces, in a few megabytes. The tone's numbers are those of a short file holding the same
// tone, as the whole take measured in memory gives them, bit for bit: the gates leave the silence
// out, whatever its length.
TEST(LargeAudio, LoudnessOfLongFilesInSmallMemory) {
    korvane_test::TempFolder dir("large-loudness");
    const fs::path big = dir.path() / "big.wav", flac = dir.path() / "big.flac", small = dir.path() / "small.wav";
    tone_then_silence(big, 10, 0.1, LARGE_BYTES);
    tone_then_silence(small, 10, 0.1, 12 * RATE * 4);
    ASSERT_FALSE(korvane_test::run_command("flac -0 -s -f -o '" + flac.string() + "' '" + big.string() + "' 2>&1")
                     .starts_with("failed"));

    const auto whole = korvane_core::audio::decode(small);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    std::vector<float> left, right;
    for (std::size_t i = 0; i + 1 < whole->samples.size(); i += 2) {
        left.push_back(whole->samples[i]);
        right.push_back(whole->samples[i + 1]);
    }
    const double lufs = korvane_core::loudness::integrated(left, right, RATE);
    const double peak = korvane_core::loudness::true_peak_db(left, right);
    EXPECT_NEAR(lufs, -20.0, 0.1);  // a 997 Hz sine of peak 0.1 in both channels

    for (const fs::path& file : {small, big, flac}) {
        SCOPED_TRACE(file.filename().string());
        const auto m = measured(dir.path(), {"loudness", "--json", file.string()});
        const auto json = measured_json(m.run);
        ASSERT_EQ(json.size(), 1u);
        EXPECT_EQ(json[0]["lufs"].get<double>(), lufs);
        EXPECT_EQ(json[0]["true_peak"].get<double>(), peak);
        if (file != small) {
            EXPECT_NEAR(json[0]["seconds"].get<double>(), static_cast<double>(LARGE_BYTES / 4) / RATE, 1e-9);
        }
        EXPECT_GT(m.peak_kb, 0);
        if (!SANITIZED) {
            EXPECT_LT(m.peak_kb, 100 * 1024);  // the samples as floats alone would be 400 MB
        }
    }
}

// Compare holds each file's samples once, at the output's rate: two 200 MB WAV files, 800 MB as
// floats, in at most 1.2 times that and what the tool holds of its own.
TEST(LargeAudio, CompareHoldsEachFileOnce) {
    korvane_test::TempFolder dir("large-compare");
    const fs::path one = dir.path() / "Piece_1_loud.wav", two = dir.path() / "Piece_2_soft.wav";
    tone_then_silence(one, 10, 0.3, LARGE_BYTES);
    tone_then_silence(two, 10, 0.1, LARGE_BYTES);
    const auto m = measured(dir.path(), {"compare", "--list", one.string(), two.string()});
    EXPECT_EQ(m.run.status, 0) << m.run.err;
    EXPECT_EQ(m.run.err, "");
    EXPECT_TRUE(m.run.out.starts_with("Piece  (")) << m.run.out;
    const long floats_kb = static_cast<long>(2 * 2 * (LARGE_BYTES / 4) * sizeof(float) / 1024);
    EXPECT_GT(m.peak_kb, floats_kb / 2);
    if (!SANITIZED) {
        EXPECT_LT(m.peak_kb, floats_kb * 12 / 10 + 64 * 1024) << "floats: " << floats_kb << " kB";
    }
}

// A 4 GiB WAV whose header tells the truth, in 3 GB of address space. Stereo 16-bit, its samples
// would take 8 GB as floats: compare, and loudness when it is to level (which needs the whole
// take), refuse it at once in one sentence. Loudness alone measures it in pieces; that file has
// 64 channels, of which it measures two, so its 4 GiB are read without an hour of filtering.
TEST(LargeAudio, FourGibibytesInThreeGigabytesOfAddressSpace) {
    if (SANITIZED) GTEST_SKIP() << "a sanitizer's shadow memory does not fit in an address-space limit";
    korvane_test::TempFolder dir("large-4gib");
    const fs::path stereo = dir.path() / "stereo.wav", many = dir.path() / "many.wav", small = dir.path() / "small.wav";
    sparse(stereo, wav_header(2, 16, false, FOUR_GIB - 44), FOUR_GIB);
    constexpr std::uint64_t MANY_BYTES = FOUR_GIB - 256;  // whole frames of 256 bytes
    sparse(many, wav_header(64, 32, true, MANY_BYTES), 44 + MANY_BYTES);
    tone_then_silence(small, 1, 0.1, RATE * 4);
    constexpr long LIMIT_KB = 3'000'000;
    const std::string too_long = ": it is too long to hold in memory\n";

    const auto compared = measured(dir.path(), {"compare", "--list", stereo.string(), small.string()}, LIMIT_KB);
    EXPECT_EQ(compared.run.status, 2);
    EXPECT_EQ(compared.run.err, "error: " + stereo.string() + too_long);

    const auto levelled = measured(dir.path(), {"loudness", "--to=-16", stereo.string()}, LIMIT_KB);
    EXPECT_EQ(levelled.run.status, 1);
    EXPECT_EQ(levelled.run.err, "error: " + stereo.string() + too_long);

    const auto loudness = measured(dir.path(), {"loudness", "--json", many.string()}, LIMIT_KB);
    const auto json = measured_json(loudness.run);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_TRUE(json[0]["lufs"].is_null());  // silence
    EXPECT_NEAR(json[0]["seconds"].get<double>(), static_cast<double>(MANY_BYTES / 256) / RATE, 1e-9);
    EXPECT_LT(loudness.peak_kb, 100 * 1024);
}

// A 4 GiB file of zeros named .wav is no audio: refused by its first bytes, at once.
TEST(LargeAudio, ZerosNamedWavAreRefusedByTheirFirstBytes) {
    korvane_test::TempFolder dir("large-zeros");
    const fs::path zeros = dir.path() / "zeros.wav", other = dir.path() / "other.wav";
    sparse(zeros, "", FOUR_GIB);
    sparse(other, "", FOUR_GIB);
    const std::string said = "error: " + zeros.string() + ": neither a FLAC nor a WAV file\n";
    const auto loudness = measured(dir.path(), {"loudness", zeros.string()});
    const auto compared = measured(dir.path(), {"compare", "--list", zeros.string(), other.string()});
    for (const auto& [m, status] : {std::pair{loudness, 1}, std::pair{compared, 2}}) {
        EXPECT_EQ(m.run.status, status);
        EXPECT_EQ(m.run.err, said);
        // A bound that tells a refusal from a read of 4 GiB, which takes many seconds.
        EXPECT_LT(m.run.seconds, QUICK_SECONDS);
        EXPECT_GT(m.peak_kb, 0);
        if (!SANITIZED) {
            EXPECT_LT(m.peak_kb, 100 * 1024);
        }
    }
}

}  // namespace
