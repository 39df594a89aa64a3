// The FLAC decoder over an in-memory image: our own check of the metadata block headers and
// STREAMINFO (for clear reasons), then libFLAC's stream decoder for the frames.
#include <FLAC/stream_decoder.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "korvane_base/large_pages.hpp"
#include "korvane_core/audio/decode.hpp"

namespace korvane_core::audio {
namespace {

struct StreamInfo {
    unsigned channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::uint64_t total = 0;  // samples per channel, 0 when unknown
};

std::unexpected<std::string> ill_formed(std::string_view why) {
    return std::unexpected("Ill-formed FLAC stream: " + std::string(why));
}

unsigned byte_at(std::span<const std::byte> b, std::size_t i) { return std::to_integer<unsigned>(b[i]); }

std::uint64_t bits_at(std::span<const std::byte> b, std::size_t byte, unsigned first_bit, unsigned count) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t bit = first_bit + i;
        v = v << 1 | ((byte_at(b, byte + bit / 8) >> (7 - bit % 8)) & 1);
    }
    return v;
}

// The metadata block headers and STREAMINFO, checked before any frame is decoded.
std::expected<StreamInfo, std::string> check_metadata(std::span<const std::byte> b) {
    std::size_t at = 4;
    if (b.size() < at + 4) return std::unexpected(std::string("Expected more bytes."));
    if ((byte_at(b, at) & 0x7F) != 0) return ill_formed("streaminfo block missing");
    const std::size_t length = bits_at(b, at + 1, 0, 24);
    if (length != 34) return ill_formed("invalid streaminfo metadata block length");
    if (b.size() < at + 4 + 34) return std::unexpected(std::string("Expected more bytes."));
    const std::size_t s = at + 4;
    const auto min_block = bits_at(b, s, 0, 16), max_block = bits_at(b, s, 16, 16);
    const auto min_frame = bits_at(b, s, 32, 24), max_frame = bits_at(b, s, 56, 24);
    StreamInfo info;
    info.rate = static_cast<std::uint32_t>(bits_at(b, s, 80, 20));
    info.channels = static_cast<unsigned>(bits_at(b, s, 100, 3)) + 1;
    info.bits = static_cast<unsigned>(bits_at(b, s, 103, 5)) + 1;
    info.total = bits_at(b, s, 108, 36);
    if (info.rate == 0 || info.rate > 655350) return ill_formed("invalid sample rate");
    if (min_block < 16) return ill_formed("invalid block size, must be at least 16");
    if (min_block > max_block) return ill_formed("inconsistent bounds, min block size > max block size");
    if (max_frame != 0 && min_frame > max_frame) return ill_formed("inconsistent bounds, min frame size > max frame size");

    bool last = (byte_at(b, at) & 0x80) != 0;
    at = s + 34;
    while (!last) {
        if (b.size() < at + 4) return std::unexpected(std::string("Expected more bytes."));
        const unsigned type = byte_at(b, at) & 0x7F;
        last = (byte_at(b, at) & 0x80) != 0;
        const std::size_t len = bits_at(b, at + 1, 0, 24);
        if (type == 0) return ill_formed("encountered second streaminfo block");
        if (type == 127) return ill_formed("invalid metadata block type");
        if (b.size() - at - 4 < len) return std::unexpected(std::string("Expected more bytes."));
        at += 4 + len;
    }
    return info;
}

struct Job {
    std::span<const std::byte> bytes;
    std::size_t at = 0;
    float scale = 1;
    std::vector<float> samples;
    std::optional<std::string> error;
};

FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* n, void* data) {
    auto& job = *static_cast<Job*>(data);
    const std::size_t left = job.bytes.size() - job.at;
    if (left == 0) {
        *n = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    *n = std::min(*n, left);
    std::memcpy(buffer, job.bytes.data() + job.at, *n);
    job.at += *n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* data) {
    auto& job = *static_cast<Job*>(data);
    // The first error ends decoding; the damaged frame's samples are not kept.
    if (job.error) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    const unsigned channels = frame->header.channels;
    const std::size_t frames = frame->header.blocksize;
    const std::size_t at = job.samples.size();
    job.samples.resize(at + frames * channels);
    float* out = job.samples.data() + at;
    const float scale = job.scale;
    if (channels == 2) {
        const FLAC__int32* left = buffer[0];
        const FLAC__int32* right = buffer[1];
        for (std::size_t i = 0; i < frames; ++i) {
            out[2 * i] = static_cast<float>(left[i]) * scale;
            out[2 * i + 1] = static_cast<float>(right[i]) * scale;
        }
    } else {
        for (unsigned c = 0; c < channels; ++c) {
            for (std::size_t i = 0; i < frames; ++i) out[i * channels + c] = static_cast<float>(buffer[c][i]) * scale;
        }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void error_cb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
    auto& job = *static_cast<Job*>(data);
    if (job.error) return;
    switch (status) {
        case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
            job.error = "Ill-formed FLAC stream: frame sync code missing";
            break;
        case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
            job.error = "Ill-formed FLAC stream: frame CRC mismatch";
            break;
        default:
            job.error = "Ill-formed FLAC stream: invalid frame header";
            break;
    }
}

struct DecoderDelete {
    void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

}  // namespace

std::expected<Decoded, std::string> flac(std::span<const std::byte> bytes) {
    const auto info = check_metadata(bytes);
    if (!info) return std::unexpected(info.error());

    Job job;
    job.bytes = bytes;
    job.scale = std::ldexp(1.0f, -static_cast<int>(info->bits - 1));
    // The stated total sizes the result in one step, but a damaged or forged total never reserves
    // more than the image could plausibly hold.
    const std::uint64_t stated = info->total * info->channels;
    job.samples.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(stated, std::uint64_t{bytes.size()} * 16)));
    korvane_base::advise_large_pages(job.samples.data(), job.samples.capacity() * sizeof(float));

    std::unique_ptr<FLAC__StreamDecoder, DecoderDelete> dec(FLAC__stream_decoder_new());
    if (!dec) return std::unexpected(std::string("Ill-formed FLAC stream: out of memory"));
    if (FLAC__stream_decoder_init_stream(dec.get(), read_cb, nullptr, nullptr, nullptr, nullptr, write_cb, nullptr,
                                         error_cb, &job) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        return std::unexpected(std::string("Ill-formed FLAC stream: the decoder cannot start"));
    }
    const bool ok = FLAC__stream_decoder_process_until_end_of_stream(dec.get());
    if (!ok && !job.error) {
        const auto state = FLAC__stream_decoder_get_state(dec.get());
        if (state != FLAC__STREAM_DECODER_ABORTED) job.error = "Ill-formed FLAC stream: invalid frame header";
    }
    if (job.error && job.samples.empty()) return std::unexpected(*job.error);
    return Decoded{stereo(std::move(job.samples), info->channels), info->rate};
}

}  // namespace korvane_core::audio
