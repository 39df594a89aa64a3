#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <thread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "korvane/files/write_audio.hpp"
#include "korvane_base/read_file.hpp"
#include "support/temp_folder.hpp"
#include "korvane_base/splitmix.hpp"
#include "korvane_core/audio/decode.hpp"
#include "korvane_core/audio/readers.hpp"

namespace fs = std::filesystem;
using namespace std::string_literals;
using korvane::Format;
using korvane_core::audio::decode;

namespace {

void put(std::string& s, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A WAV image: the fmt chunk as given, then a data chunk claiming `data_size` bytes (by default
// the bytes given).
struct Wav {
    unsigned tag = 1, channels = 2, container = 16, valid = 0;  // valid: extensible only
    std::uint32_t rate = 48000;
    std::string data = {};
    std::optional<std::uint32_t> data_size = std::nullopt;
    unsigned sub = 1;  // extensible sub-format
    std::uint32_t riff_size = 0;

    std::string bytes() const {
        std::string fmt;
        put(fmt, tag, 2);
        put(fmt, channels, 2);
        put(fmt, rate, 4);
        put(fmt, rate * channels * container / 8, 4);
        put(fmt, channels * container / 8, 2);
        put(fmt, container, 2);
        if (tag == 0xFFFE) {
            put(fmt, 22, 2);
            put(fmt, valid, 2);
            put(fmt, 3, 4);
            put(fmt, sub, 2);
            fmt += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
        }
        std::string out = "RIFF";
        put(out, riff_size, 4);
        out += "WAVEfmt ";
        put(out, static_cast<std::uint32_t>(fmt.size()), 4);
        out += fmt + "data";
        put(out, data_size.value_or(static_cast<std::uint32_t>(data.size())), 4);
        return out + data;
    }
};

std::string le(std::initializer_list<std::int64_t> values, int width) {
    std::string s;
    for (auto v : values) put(s, static_cast<std::uint32_t>(v), width);
    return s;
}

class Decode : public ::testing::Test {
protected:
    fs::path file(const std::string& bytes, const std::string& name = "x") {
        const auto p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    korvane_test::TempFolder folder_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    const fs::path& dir_ = folder_.path();
};

TEST_F(Decode, WavSamplesBecomeStereoFloats) {
    struct Case {
        const char* what;
        Wav wav;
        std::vector<float> samples;
    };
    const float m = 32767.0f / 32768;
    const Case cases[] = {
        {"mono 16-bit", {.channels = 1, .data = le({-32768, 0, 32767}, 2)}, {-1, -1, 0, 0, m, m}},
        {"8-bit", {.channels = 1, .container = 8, .data = le({128, 0, 255}, 1)},
         {0, 0, -1, -1, 127.0f / 128, 127.0f / 128}},
        {"24 bits in 4 bytes", {.tag = 0xFFFE, .container = 32, .valid = 24, .data = le({0x00800000, 0x7F400000}, 4)},
         {-1, 0.5f}},
        {"24 bits in 3 bytes", {.tag = 0xFFFE, .container = 24, .valid = 24, .data = le({0x400000, 0xC00000}, 3)},
         {0.5f, -0.5f}},
        {"32-bit integers", {.container = 32, .data = le({0x40000000, -0x40000000}, 4)}, {0.5f, -0.5f}},
        {"six channels keep two", {.channels = 6, .data = le({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 2)},
         {1 / 32768.0f, 2 / 32768.0f, 7 / 32768.0f, 8 / 32768.0f}},
        {"three channels cut after two samples", {.channels = 3, .data = le({1, 2, 3, 4, 5}, 2), .data_size = 12},
         {1 / 32768.0f, 2 / 32768.0f, 4 / 32768.0f, 5 / 32768.0f}},
        {"floats as stored", {.tag = 3, .container = 32, .data = le({0x3FC00000, 0xBFC00000}, 4)}, {1.5f, -1.5f}},
        {"data claiming more than there is", {.data = le({16384, -16384, 1}, 2), .data_size = 4000}, {0.5f, -0.5f}},
        {"no samples", {.data = ""}, {}},
        {"64-bit floats are not read", {.tag = 3, .container = 64, .data = std::string(16, '\1')}, {}},
        {"a width outside the table", {.tag = 0xFFFE, .container = 32, .valid = 20, .data = le({1, 2}, 4)}, {}},
    };
    for (const auto& c : cases) {
        const auto r = decode(file(c.wav.bytes()));
        ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
        EXPECT_EQ(r->samples, c.samples) << c.what;
        EXPECT_EQ(r->rate, 48000u) << c.what;
    }
}

TEST_F(Decode, RefusalsNameThePathAndTheReason) {
    Wav zero{.channels = 0};
    Wav odd_tag{.tag = 2};
    Wav bad_sub{.tag = 0xFFFE, .container = 16, .valid = 16, .sub = 5};
    Wav wide_valid{.tag = 0xFFFE, .container = 16, .valid = 24};
    std::string no_fmt = "RIFF\0\0\0\0WAVEdata\0\0\0\0"s;
    struct Case {
        std::string bytes, reason;
    };
    const Case cases[] = {
        {"", "neither a FLAC nor a WAV file"},
        {"RIF", "neither a FLAC nor a WAV file"},
        {"RF64\xff\xff\xff\xffWAVE", "neither a FLAC nor a WAV file"},
        {"ID3\x04", "neither a FLAC nor a WAV file"},
        {"RIFF\0\0\0\0WAVX"s, "Ill-formed WAVE file: no WAVE tag found"},
        {"RIFF\0\0\0\0"s, "Failed to read enough bytes."},
        {no_fmt, "Ill-formed WAVE file: missing fmt chunk"},
        {zero.bytes(), "Ill-formed WAVE file: file contains zero channels"},
        {odd_tag.bytes(), "The wave format of the file is not supported."},
        {bad_sub.bytes(), "The wave format of the file is not supported."},
        {wide_valid.bytes(), "Ill-formed WAVE file: sample bits exceeds size of sample"},
        {"fLaC", "Expected more bytes."},
        {"fLaC\x01\0\0\x22"s + std::string(34, '\0'), "Ill-formed FLAC stream: streaminfo block missing"},
        {"fLaC\x80\0\0\x10"s + std::string(16, '\0'), "Ill-formed FLAC stream: invalid streaminfo metadata block length"},
    };
    for (const auto& c : cases) {
        const auto path = file(c.bytes, "bad file");
        const auto r = decode(path);
        ASSERT_FALSE(r.has_value()) << c.reason;
        EXPECT_EQ(r.error(), path.string() + ": " + c.reason);
    }
    EXPECT_EQ(decode(dir_ / "missing.wav").error(),
              (dir_ / "missing.wav").string() + ": No such file or directory (os error 2)");
}

korvane_core::render::Rendered music(std::size_t frames) {
    korvane_core::render::Rendered t;
    t.rate = 44100;
    korvane_base::SplitMix64 rng(31);
    for (std::size_t i = 0; i < frames; ++i) {
        const float x = static_cast<float>(i);
        t.left.push_back(0.6f * std::sin(x * 0.031f) + 0.05f * static_cast<float>(rng.uniform() - 0.5));
        t.right.push_back(0.5f * std::sin(x * 0.017f + 1) + 0.05f * static_cast<float>(rng.uniform() - 0.5));
    }
    t.left[5] = 1.3f;  // beyond full scale: kept in f32, limited in integers
    return t;
}

// Keeps what a decoding hands on, as `decode` does.
struct Kept final : korvane_core::audio::Sink {
    std::vector<float> samples;
    std::uint32_t rate = 0;
    std::optional<std::string> begin(const korvane_core::audio::Stated& stated) override {
        rate = stated.rate;
        return std::nullopt;
    }
    std::optional<std::string> take(std::span<const float> stereo) override {
        samples.insert(samples.end(), stereo.begin(), stereo.end());
        return std::nullopt;
    }
};

// Hands `bytes` through a pipe to `read`, which gets the pipe's name (as a shell's <(…) names it):
// a writer thread sends them in pieces and closes its end.
template <class Read>
auto through_pipe(const std::string& bytes, Read read) {
    std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early ends the writer's write, not the test
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::thread writer([&] {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::write(ends[1], bytes.data() + at, std::min<std::size_t>(bytes.size() - at, 5000));
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(ends[1]);
    });
    auto result = read(fs::path("/proc/self/fd/" + std::to_string(ends[0])), ends[0]);
    ::close(ends[0]);
    writer.join();
    return result;
}

// The samples of `bytes` decoded from a file or from a pipe; or the reason without the name.
std::expected<std::vector<float>, std::string> decoded_from(const fs::path& dir, const std::string& bytes, bool pipe) {
    Kept kept;
    const auto read = [&](const fs::path& path, int) {
        const auto r = korvane_core::audio::decode_into(path, kept, korvane_base::Pipes::read);
        if (!r) return std::expected<std::vector<float>, std::string>(std::unexpect, r.error().substr(path.string().size() + 2));
        return std::expected<std::vector<float>, std::string>(kept.samples);
    };
    if (pipe) return through_pipe(bytes, read);
    std::ofstream(dir / "f", std::ios::binary | std::ios::trunc) << bytes;
    return read(dir / "f", -1);
}

// A WAV whose lengths were left as a writer into a pipe leaves them (0xFFFFFFFF), or that claims
// more than it holds, reads to its end in whole samples, as other readers take it: the samples of
// the file written whole, from a file or through a pipe. A length the file does hold and that
// splits a sample stays refused, also when a pipe turns out to hold it.
TEST_F(Decode, StreamedLengthsReadToTheEnd) {
    const std::string frames = le({100, -100, 2000, -2000, 30000, -30000}, 2);
    const std::vector<float> whole{100 / 32768.0f, -100 / 32768.0f, 2000 / 32768.0f, -2000 / 32768.0f, 30000 / 32768.0f,
                                   -30000 / 32768.0f};
    const std::size_t n = frames.size();
    struct Case {
        const char* what;
        Wav wav;
        bool refused = false;
    };
    const Case cases[] = {
        {"written whole", {.data = frames}},
        {"RIFF and data lengths 0xFFFFFFFF", {.data = frames, .data_size = 0xFFFFFFFF, .riff_size = 0xFFFFFFFF}},
        {"a data length past the end", {.data = frames, .data_size = static_cast<std::uint32_t>(n + 4000)}},
        {"an odd length past the end", {.data = frames, .data_size = static_cast<std::uint32_t>(n + 4001)}},
        {"half a frame at the end", {.data = frames + le({7}, 2), .data_size = 0xFFFFFFFF}},
        {"half a sample at the end", {.data = frames + "\x07", .data_size = 0xFFFFFFFF}},
        {"an odd length the file holds", {.data = frames + "\x07", .data_size = static_cast<std::uint32_t>(n + 1)}, true},
    };
    for (const auto& c : cases) {
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (pipe ? ", through a pipe" : ", from a file"));
            const auto got = decoded_from(dir_, c.wav.bytes(), pipe);
            if (c.refused) {
                ASSERT_FALSE(got);
                EXPECT_EQ(got.error(), "Ill-formed WAVE file: data chunk length is not a multiple of sample size");
            } else {
                ASSERT_TRUE(got) << got.error();
                EXPECT_EQ(*got, whole);
            }
        }
    }
}

// Whole files of every writer through a pipe: several blocks of a WAV read as they come, a FLAC
// stream (held whole for its reader) the same; a pipe that gives nothing, or more than its bound,
// is refused in words of its own.
TEST_F(Decode, PipesGiveTheFilesSamples) {
    const auto take = music(70000);
    for (const char* name : {"t.wav", "t.flac"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(korvane::write_audio(dir_ / name, take, Format::s16));
        const std::string bytes = korvane_base::read_file(dir_ / name).value();
        const auto from_file = decode(dir_ / name);
        ASSERT_TRUE(from_file) << from_file.error();
        const auto piped = decoded_from(dir_, bytes, true);
        ASSERT_TRUE(piped) << piped.error();
        EXPECT_TRUE(*piped == from_file->samples);
    }
    const auto nothing = decoded_from(dir_, "", true);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), "no program wrote to the pipe");

    const std::string wav = korvane_base::read_file(dir_ / "t.wav").value();
    Kept kept;
    const auto over = through_pipe(wav, [&](const fs::path&, int fd) {
        // The reader's own descriptor does not block, as the checked open leaves a pipe's.
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        return korvane_core::audio::wav(korvane_core::audio::Input::pipe(fd, 100000), kept);
    });
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "it is larger than 100000 bytes");
}


// Reads past the first block with every width: a three-channel 24-bit file whose last frame is
// cut after two samples, and a mono 8-bit one, each several blocks long. The stereo pairs come
// from the integers written, one block boundary after another.
TEST_F(Decode, LongFilesAcrossBlocks) {
    struct Case {
        const char* what;
        unsigned channels, container;
        std::size_t frames;
    };
    for (const Case c : {Case{"three channels, 24 bits", 3, 24, 50001}, Case{"mono, 8 bits", 1, 8, 300001}}) {
        SCOPED_TRACE(c.what);
        korvane_base::SplitMix64 rng(c.frames);
        const std::uint32_t top = 1u << (c.container - 1);
        std::vector<std::int64_t> values;  // signed for 24 bits, offset by 128 for 8
        std::size_t count = c.frames * c.channels;
        if (c.channels == 3) count -= 1;  // the last frame holds two samples
        for (std::size_t i = 0; i < count; ++i) values.push_back(static_cast<std::int64_t>(rng.next() % (2 * top)) - top);
        std::string data;
        for (auto v : values) put(data, static_cast<std::uint32_t>(c.container == 8 ? v + 128 : v), c.container / 8);
        const Wav wav{.channels = c.channels, .container = c.container, .data = data};
        const auto r = decode(file(wav.bytes()));
        ASSERT_TRUE(r.has_value()) << r.error();
        std::vector<float> want;
        const float scale = 1.0f / static_cast<float>(top);
        for (std::size_t i = 0; i + 1 < values.size() || (c.channels == 1 && i < values.size()); i += c.channels) {
            want.push_back(static_cast<float>(values[i]) * scale);
            want.push_back(static_cast<float>(values[c.channels == 1 ? i : i + 1]) * scale);
        }
        ASSERT_EQ(r->samples.size(), 2 * c.frames);
        EXPECT_EQ(r->samples, want);
    }
}

// A sink that cannot keep what comes, as a command whose memory runs out: its reason ends the
// reading and names the file, and a failed allocation reads as a file too long to hold, also from
// inside the FLAC library's callbacks (where an escaping exception would end the program).
TEST_F(Decode, ASinkThatCannotKeepEndsTheReading) {
    struct Refusing final : korvane_core::audio::Sink {
        enum class At { start, samples, allocating } at;
        int blocks = 0;
        korvane_core::audio::Stated stated;
        explicit Refusing(At a) : at(a) {}
        std::optional<std::string> begin(const korvane_core::audio::Stated& s) override {
            stated = s;
            if (at == At::start) return "the rate is not taken";
            return std::nullopt;
        }
        std::optional<std::string> take(std::span<const float>) override {
            ++blocks;
            if (at == At::samples) return "enough";
            if (at == At::allocating) throw std::bad_alloc();
            return std::nullopt;
        }
    };
    const auto take = music(30000);
    for (const char* name : {"t.wav", "t.flac"}) {
        SCOPED_TRACE(name);
        const auto path = dir_ / name;
        ASSERT_TRUE(korvane::write_audio(path, take, Format::s16));
        const std::string shown = path.string() + ": ";

        Refusing at_start(Refusing::At::start);
        EXPECT_EQ(korvane_core::audio::decode_into(path, at_start).error(), shown + "the rate is not taken");
        EXPECT_EQ(at_start.blocks, 0);
        EXPECT_EQ(at_start.stated.rate, 44100u);
        // What the header promises: a WAV file's frames as its data holds them, a FLAC stream's
        // stated total as a claim.
        EXPECT_EQ(at_start.stated.frames, take.left.size());
        EXPECT_EQ(at_start.stated.exact, std::string(name) == "t.wav");

        Refusing at_samples(Refusing::At::samples);
        EXPECT_EQ(korvane_core::audio::decode_into(path, at_samples).error(), shown + "enough");
        EXPECT_EQ(at_samples.blocks, 1);

        Refusing allocating(Refusing::At::allocating);
        EXPECT_EQ(korvane_core::audio::decode_into(path, allocating).error(), shown + "it is too long to hold in memory");
        EXPECT_EQ(allocating.blocks, 1);
    }
}

TEST_F(Decode, RoundTripsThroughEveryWriter) {
    const auto take = music(9000);
    struct Case {
        const char* name;
        Format format;
        int bits;  // 0: float
    };
    const Case cases[] = {{"t.wav", Format::f32, 0},  {"t.wav", Format::s24, 24}, {"t.wav", Format::s16, 16},
                          {"t.flac", Format::f32, 24}, {"t.flac", Format::s24, 24}, {"t.flac", Format::s16, 16}};
    for (const auto& c : cases) {
        const auto path = dir_ / c.name;
        ASSERT_TRUE(korvane::write_audio(path, take, c.format));
        const auto r = decode(path);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->rate, 44100u);
        ASSERT_EQ(r->samples.size(), 2 * take.left.size());
        const float full = std::ldexp(1.0f, c.bits - 1) - 1;
        bool same = true;
        for (std::size_t i = 0; i < take.left.size() && same; ++i) {
            for (int ch = 0; ch < 2; ++ch) {
                const float in = (ch == 0 ? take.left : take.right)[i];
                const float want =
                    c.bits == 0 ? in : std::round(std::clamp(in, -1.0f, 1.0f) * full) / std::ldexp(1.0f, c.bits - 1);
                if (r->samples[2 * i + ch] != want) {
                    ADD_FAILURE() << c.name << " " << c.bits << ": frame " << i << " channel " << ch << " "
                                  << r->samples[2 * i + ch] << " != " << want;
                    same = false;
                }
            }
        }
    }
}

// Offset of the first frame: after "fLaC" and every metadata block.
std::size_t first_frame(const std::string& b) {
    std::size_t at = 4;
    for (;;) {
        const bool last = (static_cast<unsigned char>(b[at]) & 0x80) != 0;
        const std::size_t len = static_cast<unsigned char>(b[at + 1]) << 16 | static_cast<unsigned char>(b[at + 2]) << 8 |
                                static_cast<unsigned char>(b[at + 3]);
        at += 4 + len;
        if (last) return at;
    }
}

TEST_F(Decode, DamagedFlacStreams) {
    const auto take = music(3 * 4096);
    const auto path = dir_ / "t.flac";
    ASSERT_TRUE(korvane::write_audio(path, take, Format::s24));
    const std::string good = korvane_base::read_file(path).value();

    // Damage in the third frame: the first two frames' samples.
    std::string late = good;
    late[late.size() - 40] = static_cast<char>(late[late.size() - 40] ^ 0x55);
    auto r = decode(file(late));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->samples.size(), 2u * 2 * 4096);

    // Damage in the first frame: the decoder's reason.
    std::string early = good;
    const std::size_t frame = first_frame(good);
    early[frame + 40] = static_cast<char>(early[frame + 40] ^ 0x55);
    r = decode(file(early));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with((dir_ / "x").string() + ": Ill-formed FLAC stream: ")) << r.error();

    // A minimum block size below 16 is refused, then read again declaring the maximum.
    std::string small_min = good;
    small_min[8] = 0;
    small_min[9] = 8;
    r = decode(file(small_min));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->samples.size(), 2u * take.left.size());
    // When the second try fails too, the first failure is reported.
    small_min[frame + 40] = early[frame + 40];
    r = decode(file(small_min));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (dir_ / "x").string() + ": Ill-formed FLAC stream: invalid block size, must be at least 16");
}

std::string mutate(std::string b, korvane_base::SplitMix64& rng) {
    const int edits = 1 + static_cast<int>(rng.next() % 4);
    for (int i = 0; i < edits && b.size() > 4; ++i) {
        // Mostly near the front, where headers and metadata live.
        const std::size_t span = rng.next() % 2 == 0 ? std::min<std::size_t>(b.size(), 120) : b.size();
        const std::size_t at = 4 + rng.next() % (span - 4 + 1 == 0 ? 1 : span - 4);
        if (at >= b.size()) continue;
        switch (rng.next() % 4) {
            case 0: b[at] = static_cast<char>(b[at] ^ (1 << (rng.next() % 8))); break;
            case 1: b[at] = static_cast<char>(rng.next()); break;
            case 2: b.resize(at); break;
            default: b[at] = static_cast<char>(rng.next() % 2 == 0 ? 0xFF : 0x00); break;
        }
    }
    return b;
}

TEST_F(Decode, DamagedFilesGiveSamplesOrAReasonNeverACrash) {
    const auto take = music(5000);
    std::vector<std::string> seeds;
    for (const auto& [name, format] : {std::pair{"a.wav", Format::s16}, {"b.wav", Format::s24}, {"c.wav", Format::f32},
                                       {"d.flac", Format::s16}, {"e.flac", Format::s24}}) {
        ASSERT_TRUE(korvane::write_audio(dir_ / name, take, format));
        seeds.push_back(korvane_base::read_file(dir_ / name).value());
    }
#if defined(__SANITIZE_ADDRESS__)
    constexpr int rounds = 300;
#else
    constexpr int rounds = 1500;
#endif
    korvane_base::SplitMix64 rng(20107);
    const auto path = dir_ / "fuzz";
    int decoded = 0;
    for (int i = 0; i < rounds; ++i) {
        std::string image = mutate(seeds[i % seeds.size()], rng);
        // Every tenth image goes through a file, the rest straight from memory.
        const bool through_file = i % 10 == 0;
        if (through_file) std::ofstream(path, std::ios::binary | std::ios::trunc) << image;
        const auto r = through_file ? decode(path)
                                    : korvane_core::audio::decode_image(std::as_writable_bytes(std::span(image)));
        if (r) {
            ++decoded;
            EXPECT_EQ(r->samples.size() % 2, 0u);
        } else {
            const std::string prefix = through_file ? path.string() + ": " : "";
            EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
            EXPECT_GT(r.error().size(), prefix.size()) << r.error();
        }
    }
    EXPECT_GT(decoded, rounds / 10);
}

}  // namespace
