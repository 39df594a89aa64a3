// The WAV reader: RIFF WAVE files with integer PCM, IEEE float or extensible format chunks. The
// header is read chunk by chunk up to the data chunk, whose samples are then converted a block
// at a time.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "korvane_core/audio/readers.hpp"

namespace korvane_core::audio {
namespace {

constexpr std::array<std::uint8_t, 14> GUID_TAIL = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The raw bytes read at a time: whole frames, or one frame when a frame is larger.
constexpr std::size_t BLOCK_BYTES = 1 << 17;

// The longest fmt chunk the reader looks into (the extensible form); a longer one is refused by
// its size before its bytes matter.
constexpr std::size_t FMT_BYTES = 40;

struct Reader {
    std::span<const std::byte> bytes;
    std::size_t at = 0;

    std::uint32_t u(std::size_t n) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v |= std::to_integer<std::uint32_t>(bytes[at + i]) << (8 * i);
        at += n;
        return v;
    }
};

struct Format {
    bool is_float = false;
    unsigned channels = 0;
    std::uint32_t rate = 0;
    unsigned bits = 0;   // valid bits per sample
    unsigned width = 0;  // bytes per sample
};

std::unexpected<std::string> ill_formed(std::string_view why) {
    return std::unexpected("Ill-formed WAVE file: " + std::string(why));
}
std::unexpected<std::string> short_read() { return std::unexpected(std::string("Failed to read enough bytes.")); }
std::unexpected<std::string> unsupported() {
    return std::unexpected(std::string("The wave format of the file is not supported."));
}

// The fmt chunk of `size` bytes, of which `body` holds the first (all that is looked at).
std::expected<Format, std::string> read_fmt(std::span<const std::byte> body, std::uint32_t size) {
    Reader r{body};
    const std::uint32_t tag = r.u(2);
    Format f;
    f.channels = r.u(2);
    f.rate = r.u(4);
    r.u(4);  // byte rate
    const std::uint32_t block = r.u(2);
    const std::uint32_t container = r.u(2);
    if (f.channels == 0) return ill_formed("file contains zero channels");
    if (container == 0) return ill_formed("bits per sample is 0");
    if (container % 8 != 0) return ill_formed("bits per sample is not a multiple of 8");
    f.bits = container;
    f.width = container / 8;
    switch (tag) {
        case 1:
        case 3:
            if (size == 18) {
                if (r.u(2) != 0) return ill_formed("unexpected WAVEFORMATEX size");
            } else if (size != 16) {
                return ill_formed("unexpected fmt chunk size");
            }
            f.is_float = tag == 3;
            break;
        case 0xFFFE: {
            if (size != 40 || r.u(2) != 22) return ill_formed("unexpected WAVEFORMATEXTENSIBLE size");
            const std::uint32_t valid = r.u(2);
            r.u(4);  // channel mask
            const std::uint32_t sub = r.u(2);
            if (!std::equal(GUID_TAIL.begin(), GUID_TAIL.end(), r.bytes.begin() + static_cast<std::ptrdiff_t>(r.at),
                            [](std::uint8_t a, std::byte b) { return std::byte{a} == b; }) ||
                (sub != 1 && sub != 3)) {
                return unsupported();
            }
            if (valid > container) return ill_formed("sample bits exceeds size of sample");
            if (valid != 0) f.bits = valid;
            f.is_float = sub == 3;
            break;
        }
        default:
            return unsupported();
    }
    if (block != f.channels * f.width) return ill_formed("inconsistent fmt chunk");
    return f;
}

std::uint32_t le(const std::byte* p, unsigned n) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= std::to_integer<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

// How a sample of this format is read: by its width and valid bits for integers (the pairs the
// table knows), 32-bit floats in four bytes; nothing for any other form, whose samples are not read.
enum class Kind { u8, s16, s24, s32, f32 };

std::optional<Kind> kind_of(const Format& f) {
    if (f.is_float) return f.width == 4 && f.bits == 32 ? std::optional(Kind::f32) : std::nullopt;
    switch (f.width * 100 + f.bits) {
        case 108: return Kind::u8;
        case 216: return Kind::s16;
        case 324:
        case 424: return Kind::s24;  // four bytes: the low 24 bits, sign from bit 23
        case 432: return Kind::s32;
        default: return std::nullopt;
    }
}

// `frames` frames from `raw` as stereo: integers to the nearest float times the scale of their
// valid bits, floats as stored.
void convert(const std::byte* raw, std::size_t frames, const Format& f, Kind kind, float scale, std::vector<float>& out) {
    const std::size_t frame_bytes = std::size_t{f.channels} * f.width;
    const auto at = [&](std::size_t frame, unsigned channel) { return raw + frame * frame_bytes + channel * f.width; };
    const auto as = [&](auto value) {
        stereo(frames, f.channels, [&](std::size_t frame, unsigned channel) { return value(at(frame, channel)); }, out);
    };
    switch (kind) {
        case Kind::u8:
            as([&](const std::byte* p) { return static_cast<float>(std::to_integer<std::int32_t>(*p) - 128) * scale; });
            break;
        case Kind::s16:
            as([&](const std::byte* p) { return static_cast<float>(static_cast<std::int16_t>(le(p, 2))) * scale; });
            break;
        case Kind::s24:  // in three bytes or the low three of four, the sign from bit 23
            as([&](const std::byte* p) { return static_cast<float>(static_cast<std::int32_t>(le(p, 3) << 8) >> 8) * scale; });
            break;
        case Kind::s32:
            as([&](const std::byte* p) { return static_cast<float>(static_cast<std::int32_t>(le(p, 4))) * scale; });
            break;
        case Kind::f32:
            as([](const std::byte* p) { return std::bit_cast<float>(le(p, 4)); });
            break;
    }
}

}  // namespace

std::expected<void, std::string> wav(const Input& in, Sink& sink) {
    std::array<std::byte, 12> riff{};
    auto got = in.read_at(0, riff);
    if (!got) return std::unexpected(got.error());
    if (*got < riff.size()) return short_read();
    if (std::memcmp(riff.data() + 8, "WAVE", 4) != 0) return ill_formed("no WAVE tag found");

    // The header, chunk by chunk up to the data chunk; `at` never passes the file's size.
    std::uint64_t at = 12;
    std::optional<Format> format;
    std::uint32_t data_size = 0;
    for (;;) {
        std::array<std::byte, 8> chunk{};
        got = in.read_at(at, chunk);
        if (!got) return std::unexpected(got.error());
        if (*got < chunk.size()) return short_read();
        at += chunk.size();
        const std::uint32_t size = le(chunk.data() + 4, 4);
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
            if (size < 16) return ill_formed("invalid fmt chunk size");
            if (size > in.size() - at) return short_read();
            std::array<std::byte, FMT_BYTES> body{};
            const auto looked = std::span(body).first(std::min<std::size_t>(size, FMT_BYTES));
            got = in.read_at(at, looked);
            if (!got) return std::unexpected(got.error());
            if (*got < looked.size()) return short_read();
            auto f = read_fmt(looked, size);
            if (!f) return std::unexpected(f.error());
            format = *f;
        } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
            if (!format) return ill_formed("missing fmt chunk");
            data_size = size;
            break;
        }
        // Chunks are padded to an even length.
        const std::uint64_t skip = std::uint64_t{size} + (size & 1);
        if (skip > in.size() - at) return short_read();
        at += skip;
    }
    const Format& f = *format;
    // A length of 0xFFFFFFFF, which a writer into a pipe leaves in place of one it could not go
    // back to fill in, or one that runs past the end of the file, reads as "to the end of the
    // file", in whole samples, as other readers of WAV files take it. A pipe's end is known only
    // once it comes: its odd length is refused when the pipe turns out to hold it.
    const bool to_end = data_size == 0xFFFFFFFF || data_size > in.size() - at;
    const bool odd = !to_end && data_size % f.width != 0;
    if (odd && !in.is_pipe()) return ill_formed("data chunk length is not a multiple of sample size");

    // The header's count, or what the file holds; none of a form the reader does not read. A
    // pipe's count is the header's claim, which the stream may not keep, or unknown.
    const auto kind = kind_of(f);
    const std::uint64_t count = kind ? (to_end ? in.size() - at : data_size) / f.width : 0;
    const Stated stated = in.is_pipe() ? Stated{f.rate, to_end ? 0 : stereo_frames(count, f.channels), false}
                                       : Stated{f.rate, stereo_frames(count, f.channels), true};
    if (auto why = begin(sink, stated)) return std::unexpected(*why);
    if (count == 0) return {};

    const float scale = f.is_float ? 1.0f : std::ldexp(1.0f, -static_cast<int>(std::max(f.bits, 1u) - 1));
    const std::size_t frame_bytes = std::size_t{f.channels} * f.width;
    const std::uint64_t total = count * f.width;
    const auto block = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max<std::size_t>(BLOCK_BYTES / frame_bytes, 1) * frame_bytes, total));
    std::vector<std::byte> raw(block);
    std::vector<float> out;
    for (std::uint64_t done = 0; done < total;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block, total - done));
        got = in.read_at(at + done, std::span(raw).first(want));
        if (!got) return std::unexpected(got.error());
        // Blocks hold whole frames but the last, which (like the end of a file that shrank since
        // it was opened) may hold part of one: a pair when it holds two samples.
        const std::size_t frames = static_cast<std::size_t>(stereo_frames(*got / f.width, f.channels));
        convert(raw.data(), frames, f, *kind, scale, out);
        if (auto why = take(sink, out)) return std::unexpected(*why);
        if (*got < want) return {};
        done += want;
    }
    if (odd) {
        std::array<std::byte, 1> past{};
        got = in.read_at(at + total, past);
        if (!got) return std::unexpected(got.error());
        if (*got == 1) return ill_formed("data chunk length is not a multiple of sample size");
    }
    return {};
}

}  // namespace korvane_core::audio
