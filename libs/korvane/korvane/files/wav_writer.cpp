/*
 * Turns planar float channels into a WAV stream. The path overload makes an atomic file, hands it
 * to the file overload and commits only once that succeeds. The file overload works out the sizes,
 * starts its buffer with the finished header, then appends samples frame by frame and flushes
 * whenever the buffer fills. Both overloads run the same size check first, because the 32-bit
 * fields of the header rely on it.
 */
#include "korvane/files/wav_writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "korvane/files/sample_convert.hpp"
#include "korvane_base/atomic_file.hpp"
#include "korvane_base/os_error.hpp"

namespace korvane::wav {
namespace {

constexpr std::size_t BUFFER = 8192;

// The sub-format identifiers of the extensible header: the format tag (1 PCM, 3 IEEE float)
// followed by the fixed tail 00000000-0010-0080-00AA00389B71.
constexpr std::array<std::uint8_t, 14> GUID_TAIL = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

class Bytes {
public:
    void u16(std::uint32_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void text(const char (&t)[5]) { out.insert(out.end(), reinterpret_cast<const std::byte*>(t),
                                               reinterpret_cast<const std::byte*>(t) + 4); }
    // Low byte first whatever the machine's own order: 0xFFFE with n = 2 becomes FE FF.
    void put(std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
    }
    std::vector<std::byte> out;
};

std::size_t frames_of(std::span<const std::span<const float>> channels) {
    // Starting from the maximum lets the shortest channel win, so lengths 1000 and 990 give 990;
    // without the empty case, no channels would count as the maximum.
    std::size_t frames = channels.empty() ? 0 : std::numeric_limits<std::size_t>::max();
    for (const auto& c : channels) frames = std::min(frames, c.size());
    return frames;
}

std::uint64_t data_bytes_of(std::span<const std::span<const float>> channels, Format format) {
    return std::uint64_t{frames_of(channels)} * channels.size() * (bits_of(format) / 8);
}

// RIFF sizes are 32-bit: a take too long for them cannot be a WAV file.
std::expected<void, std::string> refusal(std::span<const std::span<const float>> channels, Format format) {
    // 60 is the larger of the two amounts the header adds to the data size, so the RIFF size
    // cannot wrap in either form.
    if (data_bytes_of(channels, format) > std::numeric_limits<std::uint32_t>::max() - 60) {
        return std::unexpected(korvane_base::os_error_text(EFBIG));
    }
    return {};
}

}  // namespace

std::vector<std::byte> header(std::size_t channels, std::uint32_t rate, Format format, std::uint32_t data_bytes) {
    const unsigned bits = bits_of(format);
    const auto block = static_cast<std::uint32_t>(channels * bits / 8);
    const bool extensible = bits > 16 || channels > 2;
    Bytes h;
    h.text("RIFF");
    // Counts everything after this field: 44 - 8 = 36 for the plain form, 68 - 8 = 60 for the
    // extensible one.
    h.u32((extensible ? 60 : 36) + data_bytes);
    h.text("WAVE");
    h.text("fmt ");
    h.u32(extensible ? 40 : 16);
    h.u16(extensible ? 0xFFFE : format == Format::f32 ? 3 : 1);
    h.u16(static_cast<std::uint32_t>(channels));
    h.u32(rate);
    h.u32(rate * block);
    h.u16(block);
    h.u16(bits);
    if (extensible) {
        // The extension's length: 2 bytes of valid bits, 4 of channel mask and 16 of sub-format (2
        // of tag, 14 of tail).
        h.u16(22);
        h.u16(bits);
        h.u32(channels == 2 ? 3 : 0);
        h.u16(format == Format::f32 ? 3 : 1);
        for (auto b : GUID_TAIL) h.out.push_back(static_cast<std::byte>(b));
    }
    h.text("data");
    h.u32(data_bytes);
    return h.out;
}

std::expected<void, std::string> write(const std::filesystem::path& path, std::span<const std::span<const float>> channels,
                                       std::uint32_t rate, Format format, const std::atomic<bool>* stop) {
    // Refused before a file is made, so nothing is left behind for a take that cannot be one.
    if (auto refused = refusal(channels, format); !refused) return refused;
    auto file = korvane_base::AtomicFile::create(path, 0666, stop);
    if (!file) return std::unexpected(korvane_base::os_error_text(file.error()));
    if (auto written = write(*file, channels, rate, format); !written) return written;
    // Reached only after every byte is written; the earlier returns leave the file uncommitted.
    if (auto ok = file->commit(); !ok) return std::unexpected(korvane_base::os_error_text(ok.error()));
    return {};
}

std::expected<void, std::string> write(korvane_base::AtomicFile& file, std::span<const std::span<const float>> channels,
                                       std::uint32_t rate, Format format) {
    // Callers can reach this overload directly, and the narrowing of data_bytes below is lossless
    // only after this check.
    if (auto refused = refusal(channels, format); !refused) return refused;
    const std::size_t frames = frames_of(channels);
    const std::size_t width = bits_of(format) / 8;
    const std::uint64_t data_bytes = data_bytes_of(channels, format);

    // The sizes are known before the first sample, so the header goes out with its final values
    // (which also works for a pipe).
    std::vector<std::byte> buffer = header(channels.size(), rate, format, static_cast<std::uint32_t>(data_bytes));
    // The size is tested once per frame, so the buffer can pass BUFFER by almost a frame; the
    // extra 64 bytes hold frames of up to 64 bytes without reallocating.
    buffer.reserve(BUFFER + 64);
    const float scale = format == Format::f32 ? 0.0f : full_scale(bits_of(format));
    auto flush = [&]() -> std::expected<void, std::string> {
        if (auto ok = file.write(buffer); !ok) return std::unexpected(korvane_base::os_error_text(ok.error()));
        buffer.clear();
        return {};
    };
    for (std::size_t i = 0; i < frames; ++i) {
        for (const auto& c : channels) {
            std::uint32_t word;
            if (format == Format::f32) {
                word = std::bit_cast<std::uint32_t>(c[i]);
            } else {
                word = static_cast<std::uint32_t>(to_pcm(c[i], scale));
            }
            // The low `width` bytes of a negative value keep its two's complement form: -2 is
            // 0xFFFFFFFE and goes out at 16 bits as FE FF.
            for (std::size_t k = 0; k < width; ++k) buffer.push_back(static_cast<std::byte>((word >> (8 * k)) & 0xFF));
        }
        if (buffer.size() >= BUFFER) {
            if (auto ok = flush(); !ok) return ok;
        }
    }
    // Writes what the last full buffer left over, and for a take of no frames the header alone.
    return flush();
}

}  // namespace korvane::wav
