/*
 * Checks the FLAC, WAV and plain-file writers of korvane by writing small takes into a per-test
 * temporary folder and examining the bytes that reach the disk. FLAC output is decoded and
 * verified by the external flac and metaflac command line tools, so those must be on the PATH;
 * header fields are also picked out of the raw bytes at fixed offsets. A typical test builds a
 * Rendered with take(), hands it to a writer, then compares read() or flac_integers() with numbers
 * worked out by hand. Error paths are covered too: the message, what remains at the target, and
 * that no .part file stays behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "korvane/files/write_audio.hpp"
#include "korvane/files/write_flac.hpp"
#include "korvane/files/write_whole.hpp"
#include "korvane_base/read_file.hpp"
#include "support/pipe_reader.hpp"
#include "support/temp_folder.hpp"

namespace fs = std::filesystem;
using korvane::Format;
using korvane_core::render::Rendered;

namespace {

// Runs a command line (paths quoted by the caller) and gives its standard output and exit status.
std::pair<std::string, int> run(const std::string& command) {
    // Output is gathered by length, so binary data with zero bytes survives. The pipe is drained
    // to its end before pclose. The status is what pclose returns, a wait status and not the bare
    // exit code (exit 1 shows as 256 on Linux), so callers compare it with 0 only. -1 means the
    // command could not be started.
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return {"", -1};
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return {out, ::pclose(p)};
}

// Single quotes keep the shell from splitting or expanding the path; the path itself must hold no
// single quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The reference decoder's raw little-endian integers of a FLAC file.
std::vector<std::int32_t> flac_integers(const fs::path& file, unsigned bits) {
    // Decoder messages are discarded; a failure shows through the status instead.
    const auto [raw, status] =
        run("flac -d -s --force-raw-format --endian=little --sign=signed -c " + quoted(file) + " 2>/dev/null");
    EXPECT_EQ(status, 0) << "flac -d failed on " << file;
    const std::size_t width = bits / 8;
    std::vector<std::int32_t> out;
    // Samples come out interleaved, left then right. Trailing bytes too few for a whole sample are
    // ignored, so callers check the count as well.
    for (std::size_t at = 0; at + width <= raw.size(); at += width) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < width; ++k) v |= std::uint32_t{static_cast<unsigned char>(raw[at + k])} << (8 * k);
        // Moves the sample's sign bit up to bit 31 and shifts back arithmetically to extend it. At
        // 24 bits the bytes 01 00 80 give 0x800001, which becomes 0x80000100 and then -8388607.
        const unsigned shift = 32 - bits;
        out.push_back(static_cast<std::int32_t>(v << shift) >> shift);
    }
    return out;
}

// An unreadable file gives a marker text instead of failing here, so the caller's comparison fails
// and prints it.
std::string read(const fs::path& p) { return korvane_base::read_file(p).value_or("<unreadable>"); }

// Little-endian, as RIFF stores its numbers. The caller makes sure that four bytes exist at the
// offset.
std::uint32_t u32_at(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v |= std::uint32_t{static_cast<unsigned char>(s[at + k])} << (8 * k);
    return v;
}
std::uint32_t u16_at(const std::string& s, std::size_t at) {
    return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}

// The two channels may differ in length; several tests pass a longer right channel on purpose to
// see the surplus dropped.
Rendered take(std::vector<float> left, std::vector<float> right, std::uint32_t rate = 48000) {
    Rendered r;
    r.left = std::move(left);
    r.right = std::move(right);
    r.rate = rate;
    return r;
}

// Gives each test its own folder, named after the running test, and a check that no .part file is
// left anywhere below it.
class AudioWriters : public ::testing::Test {
protected:
    bool no_part_files() const {
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            if (e.path().extension() == ".part") return false;
        return true;
    }
    korvane_test::TempFolder folder_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    // Must stay declared after folder_, since members are initialised in declaration order and
    // this one is taken from it.
    const fs::path& dir_ = folder_.path();
};

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Samples are clamped to ±1, scaled by 8388607 or 32767 and rounded to nearest; NaN becomes 0. The
// scale is symmetric, so -1.0 gives -8388607 and not -8388608. 0.1 at 24 bits is 838860.7, hence
// 838861. 0.999f is a tie in single precision, 8380218.5, and goes away from zero to 8380219.
TEST_F(AudioWriters, FlacHoldsTheConvertedIntegersWithAValidMd5) {
    // Left and right interleave; the right channel is one sample longer and loses it.
    const std::vector<float> left = {1.0f, -1.0f, 0.5f, -0.5f, 1.7f, -3.0f, NaN, 0.0f, 0.25f};
    std::vector<float> right = {0.0f, 0.1f, -0.1f, 2.0f, -1.0f, 0.999f, 1e-9f, -NaN, -0.25f, 0.5f};
    struct Case {
        unsigned bits;
        std::vector<std::int32_t> left, right;
    };
    const Case cases[] = {
        {24,
         {8388607, -8388607, 4194304, -4194304, 8388607, -8388607, 0, 0, 2097152},
         {0, 838861, -838861, 8388607, -8388607, 8380219, 0, 0, -2097152}},
        {16,
         {32767, -32767, 16384, -16384, 32767, -32767, 0, 0, 8192},
         {0, 3277, -3277, 32767, -32767, 32734, 0, 0, -8192}},
    };
    for (const auto& c : cases) {
        const auto file = dir_ / ("t" + std::to_string(c.bits) + ".flac");
        ASSERT_TRUE(korvane::write_flac(file, take(left, right), c.bits));
        const auto ints = flac_integers(file, c.bits);
        // Nine frames make 18 integers. This has to stop the test on a mismatch, because the loop
        // below indexes by the expected length.
        ASSERT_EQ(ints.size(), 2 * left.size());
        for (std::size_t i = 0; i < left.size(); ++i) {
            EXPECT_EQ(ints[2 * i], c.left[i]) << c.bits << " bits, left " << i;
            EXPECT_EQ(ints[2 * i + 1], c.right[i]) << c.bits << " bits, right " << i;
        }
        // flac -t decodes the stream and compares the result with the MD5 stored in STREAMINFO.
        EXPECT_EQ(run("flac -t -s " + quoted(file) + " 2>&1").second, 0) << "MD5 or stream check failed";
    }
}

// A song without notes renders no frames: its file is still a stream the reference tools take,
// its stream information saying 0 samples (the format's "unknown" too, which `flac -t` remarks on
// without failing).
TEST_F(AudioWriters, FlacOfNoFramesIsAValidStreamOfNoSamples) {
    const auto file = dir_ / "empty.flac";
    ASSERT_TRUE(korvane::write_flac(file, take({}, {}), 24));
    // Run without -s and with the error stream merged in, because the text about tested samples is
    // checked below.
    const auto [said, status] = run("flac -t " + quoted(file) + " 2>&1");
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("tested 0 samples"), std::string::npos) << said;
    EXPECT_EQ(run("metaflac --show-total-samples " + quoted(file)).first, "0\n");
    EXPECT_TRUE(flac_integers(file, 24).empty());
}

TEST_F(AudioWriters, FlacFramesOf4096AndAFixedBlockSize) {
    // 3 * 4096 + 100 = 12388 samples, so three full blocks and a short last one of 100.
    constexpr std::size_t k = 3, r = 100;
    std::vector<float> ramp(4096 * k + r);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = std::sin(static_cast<float>(i) * 0.01f) * 0.5f;
    const auto file = dir_ / "ramp.flac";
    ASSERT_TRUE(korvane::write_flac(file, take(ramp, ramp), 24));
    const std::string bytes = read(file);
    // 42 bytes are the 4-byte marker, a 4-byte block header and the 34 bytes of STREAMINFO, so the
    // offsets read below exist.
    ASSERT_GT(bytes.size(), 42u);
    EXPECT_EQ(bytes.substr(0, 4), "fLaC");
    // The top bit only flags the last metadata block; the lower seven are the block type, and 0 is
    // STREAMINFO, which must come first.
    EXPECT_EQ(bytes[4] & 0x7F, 0);
    // Minimum and maximum block size, big-endian. Both are 4096 despite the final block of 100,
    // since the format leaves the last block out of the minimum.
    EXPECT_EQ(static_cast<unsigned char>(bytes[8]) << 8 | static_cast<unsigned char>(bytes[9]), 4096);
    EXPECT_EQ(static_cast<unsigned char>(bytes[10]) << 8 | static_cast<unsigned char>(bytes[11]), 4096);
    const auto [analysis, status] = run("flac -a -s -c " + quoted(file) + " 2>/dev/null");
    ASSERT_EQ(status, 0);
    std::vector<std::string> sizes;
    // The analysis text has one blocksize field per frame, ended by a tab; the 10 skipped
    // characters are the length of "blocksize=".
    for (std::size_t at = analysis.find("blocksize="); at != std::string::npos; at = analysis.find("blocksize=", at + 1)) {
        sizes.push_back(analysis.substr(at + 10, analysis.find('\t', at) - at - 10));
    }
    EXPECT_EQ(sizes, (std::vector<std::string>{"4096", "4096", "4096", "100"}));
    EXPECT_EQ(flac_integers(file, 24).size(), 2 * ramp.size());
    EXPECT_EQ(run("flac -t -s " + quoted(file) + " 2>&1").second, 0);

    // No frames at all is still a valid stream.
    const auto empty = dir_ / "empty.flac";
    ASSERT_TRUE(korvane::write_flac(empty, take({}, {}), 24));
    EXPECT_EQ(run("flac -t -s " + quoted(empty) + " 2>&1").second, 0);
}

// A stream of several megabytes goes to the file while it is encoded, so STREAMINFO (checksum,
// total, sizes) is filled in on the file at the end; a pipe cannot be written back, so the writer
// holds the whole stream for it. Both must give the same valid file.
TEST_F(AudioWriters, FlacLongerThanTheWritersBufferAndThroughAPipe) {
    // Noise hardly compresses: 10 s of it are several megabytes of stream.
    const std::size_t frames = 48000 * 10 + 123;
    std::vector<float> left(frames), right(frames);
    std::uint64_t state = 12345;
    // A linear congruential generator with a fixed seed, wrapping modulo 2^64, so each run gets
    // the same samples. The top 53 bits divided by 2^53 lie in [0, 1), which maps to about -0.9 to
    // 0.9. Nothing reaches the clamp, so the expected integers below need only scaling and
    // rounding.
    auto noise = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<float>(static_cast<double>(state >> 11) / 9007199254740992.0 * 1.8 - 0.9);
    };
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = noise();
        right[i] = noise();
    }
    const auto file = dir_ / "long.flac";
    ASSERT_TRUE(korvane::write_flac(file, take(left, right), 24));
    const std::string bytes = read(file);
    ASSERT_GT(bytes.size(), std::size_t{2} << 20);
    EXPECT_EQ(static_cast<unsigned char>(bytes[8]) << 8 | static_cast<unsigned char>(bytes[9]), 4096);
    // The sample total is a 36-bit big-endian field: the low four bits of byte 21, then bytes 22
    // to 25. The MD5 follows in bytes 26 to 41.
    std::uint64_t total = static_cast<unsigned char>(bytes[21]) & 0x0F;
    for (int k = 22; k < 26; ++k) total = total << 8 | static_cast<unsigned char>(bytes[k]);
    EXPECT_EQ(total, frames);
    EXPECT_NE(bytes.substr(26, 16), std::string(16, '\0')) << "no MD5 in STREAMINFO";
    EXPECT_EQ(run("flac -t -s " + quoted(file) + " 2>&1").second, 0) << "MD5 or stream check failed";
    const auto ints = flac_integers(file, 24);
    ASSERT_EQ(ints.size(), 2 * frames);
    // Mismatches are counted, so a bad encoder gives one failure and not one for each of nearly a
    // million samples.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        wrong += ints[2 * i] != std::lround(left[i] * 8388607.0f);
        wrong += ints[2 * i + 1] != std::lround(right[i] * 8388607.0f);
    }
    EXPECT_EQ(wrong, 0u);

    const auto fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Set up before the write, because opening a FIFO for writing normally waits until something
    // opens it for reading.
    korvane_test::PipeReader reader(fifo);
    const auto through_pipe = korvane::write_flac(fifo, take(left, right), 24);
    ASSERT_TRUE(through_pipe) << through_pipe.error();
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(reader.finish() == bytes) << "the piped stream differs from the file";
    EXPECT_TRUE(no_part_files());
}

// 96000 Hz is the highest rate accepted. A refused rate must leave an existing target as it was,
// and a missing parent folder is an error, not something write_flac creates.
TEST_F(AudioWriters, FlacRatesAndFailures) {
    for (std::uint32_t rate : {44100u, 48000u, 96000u}) {
        const auto file = dir_ / ("r" + std::to_string(rate) + ".flac");
        EXPECT_TRUE(korvane::write_flac(file, take({0.1f}, {0.2f}, rate), 24)) << rate;
        EXPECT_EQ(run("flac -t -s " + quoted(file) + " 2>&1").second, 0) << rate;
    }
    const auto kept = dir_ / "kept.flac";
    std::ofstream(kept) << "an older take";
    const auto high = korvane::write_flac(kept, take({0.1f}, {0.2f}, 192000), 24);
    ASSERT_FALSE(high);
    EXPECT_EQ(high.error(), "FLAC encoding failed: sample rate 192000 Hz is above the limit of 96000 Hz");
    EXPECT_EQ(read(kept), "an older take");

    const auto missing = korvane::write_flac(dir_ / "no" / "such" / "x.flac", take({0}, {0}), 24);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir_ / "no"));
    EXPECT_TRUE(no_part_files());
}

// Unlike the audio writers, write_whole creates missing parent folders. Its error is compared with
// errno values, where theirs is a text.
TEST_F(AudioWriters, WriteWholeMakesFoldersAndReplaces) {
    const auto deep = dir_ / "a" / "b" / "settings.json";
    const std::string content = "{\"x\": 1}\n";
    ASSERT_TRUE(korvane::write_whole(deep, std::as_bytes(std::span(content))));
    EXPECT_EQ(read(deep), content);
    ASSERT_TRUE(korvane::write_whole(deep, std::as_bytes(std::span(std::string_view("new"))).first(3)));
    EXPECT_EQ(read(deep), "new");
    // Empty content still replaces the file, leaving it present with size 0.
    ASSERT_TRUE(korvane::write_whole(deep, {}));
    EXPECT_TRUE(fs::exists(deep));
    EXPECT_EQ(fs::file_size(deep), 0u);

    // A bare name lands in the current folder.
    const auto saved = fs::current_path();
    fs::current_path(dir_);
    const auto bare = korvane::write_whole("bare.json", std::as_bytes(std::span(content)));
    // The current folder belongs to the whole process, so it is restored before the assertion,
    // which would otherwise return early and leave later tests in the temporary folder.
    fs::current_path(saved);
    ASSERT_TRUE(bare);
    EXPECT_EQ(read(dir_ / "bare.json"), content);

    // A file where a folder should be: the folder step's error, nothing written.
    std::ofstream(dir_ / "file") << "x";
    const auto blocked = korvane::write_whole(dir_ / "file" / "inner.json", std::as_bytes(std::span(content)));
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error() == ENOTDIR || blocked.error() == EEXIST) << blocked.error();
    EXPECT_TRUE(no_part_files());
}

// 16-bit files carry the plain 44-byte header (12 RIFF, 8 + 16 format, 8 data). The 24-bit and
// float ones use the extensible form with a 40-byte format chunk, which makes 68. Integer formats
// clamp, taking infinity to full scale and NaN to 0.
TEST_F(AudioWriters, WavHeadersAndSamples) {
    const std::vector<float> left = {0.5f, -0.5f, 1.0f, -1.0f, 1.7f, NaN, std::numeric_limits<float>::infinity()};
    const std::vector<float> right = {0.0f, 0.25f, -1.7f, 0.1f, -std::numeric_limits<float>::infinity(), 0.0f, 1.0f,
                                      0.5f /* dropped */};
    struct Case {
        Format format;
        std::size_t header, width;
        unsigned tag, bits;
        std::vector<std::int64_t> first_left;  // integer formats: the left samples as written
    };
    const Case cases[] = {
        {Format::s16, 44, 2, 1, 16, {16384, -16384, 32767, -32767, 32767, 0, 32767}},
        {Format::s24, 68, 3, 0xFFFE, 24, {4194304, -4194304, 8388607, -8388607, 8388607, 0, 8388607}},
        {Format::f32, 68, 4, 0xFFFE, 32, {}},
    };
    for (const auto& c : cases) {
        const auto file = dir_ / "take.wav";
        ASSERT_TRUE(korvane::write_audio(file, take(left, right, 44100), c.format));
        const std::string b = read(file);
        SCOPED_TRACE(c.bits);
        // Seven frames of two channels, the eighth right sample being dropped: 28, 42 or 56 bytes.
        const std::size_t data = 7 * 2 * c.width;
        ASSERT_EQ(b.size(), c.header + data);
        EXPECT_EQ(b.substr(0, 4), "RIFF");
        // The RIFF size leaves out the 8 bytes of its own identifier and length.
        EXPECT_EQ(u32_at(b, 4), b.size() - 8);
        EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(u32_at(b, 16), c.header == 44 ? 16u : 40u);
        EXPECT_EQ(u16_at(b, 20), c.tag);
        EXPECT_EQ(u16_at(b, 22), 2u);
        EXPECT_EQ(u32_at(b, 24), 44100u);
        // Bytes per second, then bytes per frame: at 24 bits, 264600 and 6.
        EXPECT_EQ(u32_at(b, 28), 44100u * 2 * c.width);
        EXPECT_EQ(u16_at(b, 32), 2 * c.width);
        EXPECT_EQ(u16_at(b, 34), c.bits);
        if (c.header == 68) {
            // The extensible part: its 22 remaining bytes, the valid bits per sample, and a
            // channel mask of 3 for front left and front right. The sub-format identifier then
            // starts with 1 for integer PCM or 3 for float.
            EXPECT_EQ(u16_at(b, 36), 22u);
            EXPECT_EQ(u16_at(b, 38), c.bits);
            EXPECT_EQ(u32_at(b, 40), 3u);
            EXPECT_EQ(u16_at(b, 44), c.format == Format::f32 ? 3u : 1u);
            // The explicit length matters, as the text holds zero bytes and would otherwise end at
            // the first one.
            EXPECT_EQ(b.substr(46, 14), std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14));
        }
        EXPECT_EQ(b.substr(c.header - 8, 4), "data");
        EXPECT_EQ(u32_at(b, c.header - 4), data);
        // Frame i starts 2 * width * i bytes after the header, with its left sample first. The
        // list is empty for f32, which is checked separately below.
        for (std::size_t i = 0; i < c.first_left.size(); ++i) {
            std::uint32_t v = 0;
            for (std::size_t k = 0; k < c.width; ++k)
                v |= std::uint32_t{static_cast<unsigned char>(b[c.header + 2 * c.width * i + k])} << (8 * k);
            const unsigned shift = 32 - c.bits;
            EXPECT_EQ(static_cast<std::int32_t>(v << shift) >> shift, c.first_left[i]) << i;
        }
        if (c.format == Format::f32) {
            float v;
            // Left sample of frame 4: two channels of 4 bytes each, 32 bytes past the header.
            // Copied with memcpy, as the bytes need not be aligned for a float.
            std::memcpy(&v, b.data() + c.header + 2 * 4 * 4, 4);
            EXPECT_EQ(v, 1.7f);  // written as it is
        }
    }
    // 1.0 at 24 bits is the bytes FF FF 7F.
    ASSERT_TRUE(korvane::write_audio(dir_ / "one.wav", take({1.0f}, {-1.0f}), Format::s24));
    const std::string s24 = read(dir_ / "one.wav");
    // -1.0 is -8388607, or 0x800001, stored as 01 00 80.
    EXPECT_EQ(s24.substr(68), std::string("\xFF\xFF\x7F\x01\x00\x80", 6));
}

// Only the last extension counts, in any letter case, and other names get a WAV, even out.mp3. The
// name .flac alone has no extension by the filesystem library's rules, so it is a WAV too.
TEST_F(AudioWriters, ContainerComesFromTheExtension) {
    struct Case {
        const char* name;
        bool flac;
    };
    const Case cases[] = {{"out.FLAC", true},      {"out.flac", true},  {"out.Flac", true}, {"out.flac.wav", false},
                          {"out.fla", false},      {"out.mp3", false},  {"out", false},     {".flac", false},
                          {"out.flacc", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(korvane::is_flac_name(c.name), c.flac) << c.name;
        const auto file = dir_ / c.name;
        ASSERT_TRUE(korvane::write_audio(file, take({0.5f}, {0.5f}), Format::s16)) << c.name;
        EXPECT_EQ(read(file).substr(0, 4), c.flac ? "fLaC" : "RIFF") << c.name;
    }
    // s16 gives a 16-bit FLAC, f32 and s24 a 24-bit one.
    for (const auto& [format, bits] : {std::pair{Format::s16, 16u}, {Format::s24, 24u}, {Format::f32, 24u}}) {
        ASSERT_TRUE(korvane::write_audio(dir_ / "x.flac", take({0.5f}, {0.5f}), format));
        const std::string b = read(dir_ / "x.flac");
        // STREAMINFO keeps the bits per sample minus one in five bits: the lowest bit of byte 20
        // and the top four of byte 21. For 24 bits that is 23, binary 1 0111, so (16 | 7) + 1 =
        // 24.
        EXPECT_EQ(((static_cast<unsigned char>(b[20]) & 1) << 4 | static_cast<unsigned char>(b[21]) >> 4) + 1, bits);
    }
    EXPECT_EQ(korvane::write_audio(dir_ / "missing" / "x.wav", take({0}, {0}), Format::s16).error(),
              "No such file or directory (os error 2)");
    EXPECT_TRUE(no_part_files());
}

}  // namespace
