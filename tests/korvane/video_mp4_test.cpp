/*
 * Checks the rewriting of an MP4 so that its index, the moov box, stands before the media. The
 * helpers build tiny files box by box, index_first turns a source into a new destination, and the
 * result is compared byte for byte with a file built the expected way. Moving the index forward
 * pushes the media back, so the chunk offsets stored in it must grow by the index's size. Damaged
 * or unsuitable input has to be refused before a destination exists. A last test gives the same
 * job to a file written by FFmpeg and compares what both versions decode to.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "korvane/video/mp4/index_first.hpp"
#include "support/run_command.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using korvane::video::mp4::index_first;

// A small writer of ISO media boxes, enough to build the files these tests need.
void put32(Bytes& b, std::uint64_t v) {
    // Big-endian, as the format wants: 0x1234 becomes 00 00 12 34. Higher bits of a wider value
    // are cut off, which put64 relies on for its lower half.
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void put64(Bytes& b, std::uint64_t v) {
    put32(b, v >> 32);
    put32(b, v & 0xFFFFFFFFu);
}
Bytes box(const char* type, const Bytes& payload) {
    Bytes b;
    // A box's size includes its own 8 header bytes, so a payload of 8 gives 16.
    put32(b, payload.size() + 8);
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
Bytes box64(const char* type, const Bytes& payload) {
    Bytes b;
    // A size field of 1 says that the real size follows the type as 64 bits, which makes the
    // header 16 bytes long.
    put32(b, 1);
    b.insert(b.end(), type, type + 4);
    put64(b, payload.size() + 16);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
// A chunk-offset table; `claimed` overrides the entry count written.
Bytes offsets(const char* type, const std::vector<std::uint64_t>& entries, std::optional<std::uint32_t> claimed = {}) {
    Bytes p;
    put32(p, 0);  // version and flags
    put32(p, claimed.value_or(static_cast<std::uint32_t>(entries.size())));
    // co64 entries take 8 bytes and stco entries 4. The view compares the characters; comparing
    // the pointers would not.
    for (auto e : entries) (std::string_view(type) == "co64" ? put64(p, e) : put32(p, e));
    return box(type, p);
}
// total includes the header and must be at least 8, since the subtraction is unsigned and would
// wrap.
Bytes filler(const char* type, std::size_t total) { return box(type, Bytes(total - 8, 0xA5)); }

// An index of exactly `total` bytes: a track whose sample table holds a 32-bit and a 64-bit
// chunk table, a chunk table outside the entered boxes (left alone), and padding.
Bytes index_of(std::size_t total, std::uint64_t add, std::uint64_t first = 1000, Bytes extra = {}) {
    // add is the distance the media is expected to move: index_of(4000, 4000) is what
    // index_of(4000, 0) should become. The co64 entry starts at 2^40, beyond what 32 bits can
    // hold.
    const Bytes stbl = box("stbl", join({filler("stsd", 24), offsets("stco", {first + add, 5000 + add}),
                                         offsets("co64", {(1ull << 40) + add})}));
    const Bytes trak = box("trak", join({filler("tkhd", 20), extra, box("mdia", box("minf", stbl))}));
    // Keeps its 7 whatever add is, so a rewrite that changed it would fail the byte comparison.
    const Bytes udta = box("udta", offsets("stco", {7}));
    Bytes inside = join({filler("mvhd", 108), trak, udta});
    // Pads to the size asked for. The other boxes take 260 bytes without extra, so a total of 300
    // leaves 300 - 8 - 260 = 32; total must leave at least the 8 of the padding's own header.
    inside = join({inside, filler("free", total - 8 - inside.size())});
    return box("moov", inside);
}

class Files : public ::testing::Test {
protected:
    // The process id keeps test processes that run at the same time out of each other's files.
    fs::path dir = fs::path(::testing::TempDir()) / ("mp4_" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write(const char* name, const Bytes& bytes) {
        const auto p = dir / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    static Bytes read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(Files, MovesTheIndexOrCopiesAsItStands) {
    const Bytes ftyp = box("ftyp", Bytes{'i', 's', 'o', 'm', 0, 0, 2, 0});
    const Bytes mdat = filler("mdat", 1'000'000);
    Bytes mdat64 = box64("mdat", Bytes(5000, 0x11));
    Bytes mdat0 = filler("mdat", 300);
    std::fill_n(mdat0.begin(), 4, 0);  // size field 0: to the end of the file
    struct Case {
        const char* name;
        Bytes in;
        Bytes out;
    };
    // In the first case the 4000-byte index moves ahead of the media, so the offsets 1000 and 5000
    // become 5000 and 9000. Where the index is already in front, nothing moves and the offsets
    // stay.
    const std::vector<Case> cases = {
        {"media before the index: the index comes first and every offset grows by its size",
         join({ftyp, mdat, index_of(4000, 0)}), join({ftyp, index_of(4000, 4000), mdat})},
        {"already in order: a copy", join({ftyp, index_of(4000, 0), mdat}), join({ftyp, index_of(4000, 0), mdat})},
        {"a 64-bit sized media box", join({ftyp, mdat64, index_of(600, 0)}), join({ftyp, index_of(600, 600), mdat64})},
        {"a last box of size 0 reaches the end", join({ftyp, index_of(500, 0), mdat0}),
         join({ftyp, index_of(500, 0), mdat0})},
        {"5 stray bytes after the last box are dropped", join({ftyp, mdat, index_of(400, 0), Bytes(5, 0)}),
         join({ftyp, index_of(400, 400), mdat})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto src = write("in.mp4", c.in);
        const auto dst = dir / "out.mp4";
        // index_first refuses a destination that exists, so the previous case's output has to go
        // first.
        fs::remove(dst);
        const auto r = index_first(src, dst);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(read(dst) == c.out);
        EXPECT_TRUE(read(src) == c.in);  // the source is only read
    }
}

TEST_F(Files, RefusesDamagedAndUnsuitableFiles) {
    const Bytes ftyp = box("ftyp", Bytes(8, 0));
    const Bytes mdat = filler("mdat", 100);
    // This is 0xFFFFF000. Adding the 4096 bytes of the index gives 2^32, one more than a 32-bit
    // entry can hold.
    const std::uint64_t near_limit = 0xFFFFFFFFull - 4095;
    Bytes short_box = ftyp;
    // Lowers the size from 16 to 4, less than the 8 bytes of the header itself.
    short_box[3] = 4;
    struct Case {
        const char* name;
        Bytes in;
        std::string error;
    };
    // Size 0 is accepted for the last top-level box but not for a child inside the index. The
    // cut-off moov claims 256 bytes where 8 remain, and the mdia child claims 64 where its parent
    // has 12.
    const std::vector<Case> cases = {
        {"under 8 bytes", Bytes(7, 0), "no index in the video"},
        {"no media", join({ftyp, index_of(300, 0)}), "no pictures in the video"},
        {"a box shorter than its header", join({short_box, mdat}), "a damaged box"},
        {"a box past the end", join({ftyp, mdat, Bytes{0, 0, 1, 0, 'm', 'o', 'o', 'v'}}), "a damaged box"},
        {"an offset under 4096 below the 32-bit limit, index of 4096 after the media",
         join({ftyp, mdat, index_of(4096, 0, near_limit)}), "the video is too large for its index"},
        {"a track with an edit list", join({ftyp, mdat, index_of(500, 0, 1000, box("edts", filler("elst", 16)))}),
         "the video has an edit list"},
        {"an edit list even in an index already in front",
         join({ftyp, index_of(500, 0, 1000, box("edts", Bytes{})), mdat}), "the video has an edit list"},
        {"a chunk table claiming more entries than it holds",
         join({ftyp, mdat, box("moov", box("trak", offsets("stco", {1, 2}, 3)))}), "a damaged index"},
        {"a child of size 0 inside the index", join({ftyp, mdat, box("moov", join({Bytes{0, 0, 0, 0, 't', 'r', 'a', 'k'},
                                                                                  Bytes(8, 0)}))}),
         "a damaged index"},
        {"a child running past its parent",
         join({ftyp, mdat, box("moov", box("trak", Bytes{0, 0, 0, 64, 'm', 'd', 'i', 'a', 0, 0, 0, 0}))}),
         "a damaged index"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto src = write("in.mp4", c.in);
        const auto dst = dir / "out.mp4";
        fs::remove(dst);
        const auto r = index_first(src, dst);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_FALSE(fs::exists(dst));  // refused before the destination was made
    }
}

TEST_F(Files, SystemErrorsReadAsTheSystemSaysThem) {
    // The message is the system's text for the errno value, followed by the number itself.
    EXPECT_EQ(index_first(dir / "missing.mp4", dir / "out.mp4").error(), "No such file or directory (os error 2)");
    const auto src = write("in.mp4", join({box("ftyp", Bytes(8, 0)), index_of(300, 0), filler("mdat", 50)}));
    EXPECT_EQ(index_first(src, dir / "no" / "out.mp4").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(index_first(dir, dir / "out.mp4").error(), "Is a directory (os error 21)");
    // The destination is the caller's new temporary: anything already there, even a link to
    // somewhere else, is left as it is.
    std::ofstream(dir / "taken.mp4") << "kept";
    EXPECT_EQ(index_first(src, dir / "taken.mp4").error(), "File exists (os error 17)");
    // The link points to a file that doesn't exist. Opening through it could create that file, so
    // the check below makes sure nothing appeared there.
    fs::create_symlink(dir / "elsewhere.mp4", dir / "link.mp4");
    EXPECT_EQ(index_first(src, dir / "link.mp4").error(), "File exists (os error 17)");
    EXPECT_FALSE(fs::exists(dir / "elsewhere.mp4"));
}

using korvane_test::run_command;

// The order of the top-level boxes as FFmpeg's own reader walks them.
std::vector<std::string> top_level(const fs::path& file) {
    // ffprobe writes its trace to standard error, which has to be merged into the output that is
    // read.
    const std::string trace = run_command("ffprobe -v trace '" + file.string() + "' 2>&1");
    std::vector<std::string> types;
    // From a match, the four letters of the type start at +6 and the closing quote is at +10. The
    // 16 characters from there must name root as the parent, which leaves nested boxes out.
    for (std::size_t at = 0; (at = trace.find("type:'", at)) != std::string::npos; at += 6)
        if (trace.compare(at + 10, 16, "' parent:'root' ") == 0) types.push_back(trace.substr(at + 6, 4));
    return types;
}

TEST_F(Files, AFileFfmpegWroteStillPlaysTheSame) {
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    const auto src = dir / "made.mp4";
    const auto dst = dir / "moved.mp4";
    // Edit lists are switched off because index_first refuses a file that has one. Any text
    // printed here is an error.
    ASSERT_EQ(run_command("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi "
                  "-i sine=frequency=440:sample_rate=48000 -t 1 -c:v libx264 -c:a aac -use_editlist 0 '" +
                  src.string() + "' 2>&1"),
              "");
    const auto before = top_level(src);
    // FFmpeg writes the index last by default. If it were already in front, the call would only
    // copy and the test would show nothing.
    ASSERT_LT(std::ranges::find(before, "mdat"), std::ranges::find(before, "moov"));

    ASSERT_TRUE(index_first(src, dst));
    const auto after = top_level(dst);
    EXPECT_LT(std::ranges::find(after, "moov"), std::ranges::find(after, "mdat"));
    // The boxes change places and the offsets keep their width, so the size must not change.
    EXPECT_EQ(fs::file_size(src), fs::file_size(dst));

    // framemd5 prints a checksum and time for each decoded frame. Offsets that point at the wrong
    // bytes would change these or bring up decoding errors.
    auto frames = [](const fs::path& f) { return run_command("ffmpeg -v error -i '" + f.string() + "' -f framemd5 - 2>&1"); };
    const auto expected = frames(src);
    // Rules out two empty outputs or two equal short error messages passing as a match.
    EXPECT_GT(expected.size(), 1000u);
    EXPECT_EQ(frames(dst), expected);
}

}  // namespace
