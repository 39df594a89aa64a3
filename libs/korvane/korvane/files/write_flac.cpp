#include "korvane/files/write_flac.hpp"

#include <FLAC/stream_encoder.h>

#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "korvane/files/sample_convert.hpp"
#include "korvane_base/atomic_file.hpp"
#include "korvane_base/os_error.hpp"

namespace korvane {
namespace {

constexpr unsigned BLOCK = 4096;
// Frames converted and handed to the encoder at a time: the integers of the whole take are never
// held at once, only the stream.
constexpr std::size_t CHUNK = 16 * BLOCK;

// The encoded stream, grown in memory; the encoder seeks back to fill in STREAMINFO at the end.
struct Stream {
    std::vector<std::byte> bytes;
    std::size_t at = 0;
};

FLAC__StreamEncoderWriteStatus write_cb(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t n, uint32_t,
                                        uint32_t, void* data) {
    auto& s = *static_cast<Stream*>(data);
    const auto* from = reinterpret_cast<const std::byte*>(buffer);
    // Appends at the end (no zero-filling); overwrites where the encoder sought back to.
    const std::size_t over = std::min(n, s.bytes.size() - s.at);
    std::memcpy(s.bytes.data() + s.at, from, over);
    s.bytes.insert(s.bytes.end(), from + over, from + n);
    s.at += n;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seek_cb(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
    auto& s = *static_cast<Stream*>(data);
    if (offset > s.bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    s.at = static_cast<std::size_t>(offset);
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell_cb(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
    *offset = static_cast<const Stream*>(data)->at;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

struct EncoderDelete {
    void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};

std::string encoder_error(const FLAC__StreamEncoder* e) {
    return fmt::format("FLAC encoding failed: {}", FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(e)]);
}

std::expected<std::vector<std::byte>, std::string> encode(const korvane_core::render::Rendered& take, unsigned bits) {
    if (take.rate > FLAC_MAX_RATE) {
        return std::unexpected(fmt::format("FLAC encoding failed: sample rate {} Hz is above the limit of {} Hz",
                                           take.rate, FLAC_MAX_RATE));
    }
    if (bits != 16 && bits != 24) {
        return std::unexpected(fmt::format("FLAC encoding failed: {} bits per sample (16 or 24 are written)", bits));
    }
    std::unique_ptr<FLAC__StreamEncoder, EncoderDelete> enc(FLAC__stream_encoder_new());
    if (!enc) return std::unexpected(std::string("FLAC encoding failed: out of memory"));
    auto* e = enc.get();
    const bool set = FLAC__stream_encoder_set_channels(e, 2) && FLAC__stream_encoder_set_bits_per_sample(e, bits) &&
                     FLAC__stream_encoder_set_sample_rate(e, take.rate) &&
                     FLAC__stream_encoder_set_compression_level(e, 5) && FLAC__stream_encoder_set_blocksize(e, BLOCK);
    if (!set) return std::unexpected(encoder_error(e));

    const std::size_t frames = std::min(take.left.size(), take.right.size());
    Stream stream;
    // Room for the uncompressed size, which the stream stays below for any sound, so it is never
    // copied while it grows.
    stream.bytes.reserve(frames * 2 * (bits / 8) + 65536);
    const auto status = FLAC__stream_encoder_init_stream(e, write_cb, seek_cb, tell_cb, nullptr, &stream);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        return std::unexpected(
            status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR
                ? encoder_error(e)
                : fmt::format("FLAC encoding failed: {}", FLAC__StreamEncoderInitStatusString[status]));
    }

    const float scale = full_scale(bits);
    std::vector<FLAC__int32> interleaved(2 * std::min(frames, CHUNK));
    for (std::size_t start = 0; start < frames; start += CHUNK) {
        const std::size_t n = std::min(CHUNK, frames - start);
        for (std::size_t i = 0; i < n; ++i) {
            interleaved[2 * i] = to_pcm(take.left[start + i], scale);
            interleaved[2 * i + 1] = to_pcm(take.right[start + i], scale);
        }
        if (!FLAC__stream_encoder_process_interleaved(e, interleaved.data(), static_cast<uint32_t>(n))) {
            return std::unexpected(encoder_error(e));
        }
    }
    if (!FLAC__stream_encoder_finish(e)) return std::unexpected(encoder_error(e));

    // Declare a fixed block size: STREAMINFO's minimum takes the maximum, although the last frame
    // may be shorter.
    auto& b = stream.bytes;
    if (b.size() > 12 && std::memcmp(b.data(), "fLaC", 4) == 0 && (std::to_integer<unsigned>(b[4]) & 0x7F) == 0) {
        b[8] = b[10];
        b[9] = b[11];
    }
    return std::move(b);
}

}  // namespace

std::expected<void, std::string> write_flac(const std::filesystem::path& path, const korvane_core::render::Rendered& take,
                                            unsigned bits) {
    auto bytes = encode(take, bits);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto ok = korvane_base::write_atomically(path, *bytes); !ok) {
        return std::unexpected(korvane_base::os_error_text(ok.error()));
    }
    return {};
}

}  // namespace korvane
