// The WAV reader: RIFF WAVE images with integer PCM, IEEE float or extensible format chunks.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "korvane_core/audio/decode.hpp"

namespace korvane_core::audio {
namespace {

constexpr std::array<std::uint8_t, 14> GUID_TAIL = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct Reader {
    std::span<const std::byte> bytes;
    std::size_t at = 0;

    bool has(std::size_t n) const { return n <= bytes.size() - at; }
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

std::expected<Format, std::string> read_fmt(Reader r, std::uint32_t size) {
    if (size < 16) return ill_formed("invalid fmt chunk size");
    if (!r.has(size)) return short_read();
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

// One integer sample by its width and valid bits, or nothing for a pair outside the table.
std::optional<std::int32_t> integer(Reader& r, const Format& f) {
    switch (f.width * 100 + f.bits) {
        case 108:
            return static_cast<std::int32_t>(r.u(1)) - 128;
        case 216:
            return static_cast<std::int16_t>(r.u(2));
        case 324:
        case 424: {
            const std::uint32_t v = r.u(f.width) & 0xFFFFFF;
            return static_cast<std::int32_t>(v << 8) >> 8;  // sign from bit 23
        }
        case 432:
            return static_cast<std::int32_t>(r.u(4));
        default:
            return std::nullopt;
    }
}

}  // namespace

std::expected<Decoded, std::string> wav(std::span<const std::byte> bytes) {
    Reader r{bytes};
    if (!r.has(12)) return short_read();
    r.at = 8;
    if (std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) return ill_formed("no WAVE tag found");
    r.at = 12;

    std::optional<Format> format;
    std::uint32_t data_size = 0;
    for (;;) {
        if (!r.has(8)) return short_read();
        char id[4];
        std::memcpy(id, bytes.data() + r.at, 4);
        r.at += 4;
        const std::uint32_t size = r.u(4);
        if (std::memcmp(id, "fmt ", 4) == 0) {
            auto f = read_fmt(r, size);
            if (!f) return std::unexpected(f.error());
            format = *f;
        } else if (std::memcmp(id, "data", 4) == 0) {
            if (!format) return ill_formed("missing fmt chunk");
            data_size = size;
            break;
        }
        // Chunks are padded to an even length.
        const std::uint64_t skip = std::uint64_t{size} + (size & 1);
        if (skip > bytes.size() - r.at) return short_read();
        r.at += static_cast<std::size_t>(skip);
    }
    const Format& f = *format;
    if (data_size % f.width != 0) {
        return ill_formed("data chunk length is not a multiple of sample size");
    }

    // The header's count, but never more than the image holds.
    const std::size_t available = (bytes.size() - r.at) / f.width;
    const std::size_t count = std::min<std::size_t>(data_size / f.width, available);
    std::vector<float> samples;
    if (f.is_float) {
        if (f.width == 4 && f.bits == 32) {
            samples.reserve(count);
            for (std::size_t i = 0; i < count; ++i) samples.push_back(std::bit_cast<float>(r.u(4)));
        }
    } else {
        const float scale = std::ldexp(1.0f, -static_cast<int>(std::max(f.bits, 1u) - 1));
        samples.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const auto v = integer(r, f);
            if (!v) break;
            samples.push_back(static_cast<float>(*v) * scale);
        }
    }
    return Decoded{stereo(std::move(samples), f.channels), f.rate};
}

}  // namespace korvane_core::audio
