// The FLAC decoder over a file read in pieces: our own check of the metadata block headers and
// STREAMINFO (for clear reasons), then libFLAC's stream decoder for the frames, each frame's
// samples handed on as they come.
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "korvane_core/audio/readers.hpp"

namespace korvane_core::audio {
namespace {

// "fLaC", the first metadata block's header and a STREAMINFO: the bytes the checks and the retry
// look at, kept in memory (and changed there for the retry).
constexpr std::size_t HEAD = 42;

// The bytes read from the file at a time.
constexpr std::size_t READ_BYTES = 1 << 18;

struct StreamInfo {
    unsigned channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::uint64_t total = 0;  // samples per channel, 0 when unknown
};

std::unexpected<std::string> flac_ill_formed(std::string_view why) {
    return std::unexpected("Ill-formed FLAC stream: " + std::string(why));
}

std::unexpected<std::string> expected_more() { return std::unexpected(std::string("Expected more bytes.")); }

unsigned byte_at(std::span<const std::byte> b, std::size_t i) { return std::to_integer<unsigned>(b[i]); }

std::uint64_t bits_at(std::span<const std::byte> b, std::size_t byte, unsigned first_bit, unsigned count) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t bit = first_bit + i;
        v = v << 1 | ((byte_at(b, byte + bit / 8) >> (7 - bit % 8)) & 1);
    }
    return v;
}

// The metadata block headers and STREAMINFO, checked before any frame is decoded. `head` holds
// the stream's first bytes (all of them when it is shorter than HEAD); the headers of the later
// blocks are read from `in`, their contents skipped.
std::expected<StreamInfo, std::string> check_metadata(std::span<const std::byte> head, const Input& in) {
    const std::uint64_t size = in.size();
    std::uint64_t at = 4;
    if (head.size() < at + 4) return expected_more();
    if ((byte_at(head, at) & 0x7F) != 0) return flac_ill_formed("streaminfo block missing");
    const std::size_t length = bits_at(head, at + 1, 0, 24);
    if (length != 34) return flac_ill_formed("invalid streaminfo metadata block length");
    if (head.size() < HEAD) return expected_more();
    const std::size_t s = 8;
    const auto min_block = bits_at(head, s, 0, 16), max_block = bits_at(head, s, 16, 16);
    const auto min_frame = bits_at(head, s, 32, 24), max_frame = bits_at(head, s, 56, 24);
    StreamInfo info;
    info.rate = static_cast<std::uint32_t>(bits_at(head, s, 80, 20));
    info.channels = static_cast<unsigned>(bits_at(head, s, 100, 3)) + 1;
    info.bits = static_cast<unsigned>(bits_at(head, s, 103, 5)) + 1;
    info.total = bits_at(head, s, 108, 36);
    if (info.rate == 0 || info.rate > 655350) return flac_ill_formed("invalid sample rate");
    if (min_block < 16) return flac_ill_formed("invalid block size, must be at least 16");
    if (min_block > max_block) return flac_ill_formed("inconsistent bounds, min block size > max block size");
    if (max_frame != 0 && min_frame > max_frame) return flac_ill_formed("inconsistent bounds, min frame size > max frame size");

    bool last = (byte_at(head, 4) & 0x80) != 0;
    at = HEAD;
    while (!last) {
        std::array<std::byte, 4> header{};
        const auto got = in.read_at(at, header);
        if (!got) return std::unexpected(got.error());
        if (*got < header.size()) return expected_more();
        const unsigned type = byte_at(header, 0) & 0x7F;
        last = (byte_at(header, 0) & 0x80) != 0;
        const std::uint64_t len = bits_at(header, 1, 0, 24);
        if (type == 0) return flac_ill_formed("encountered second streaminfo block");
        if (type == 127) return flac_ill_formed("invalid metadata block type");
        if (size - at - 4 < len) return expected_more();
        at += 4 + len;
    }
    return info;
}

struct Job {
    const Input* in = nullptr;
    std::span<const std::byte> head;  // served in place of the stream's first bytes
    std::uint64_t at = 0;
    std::vector<std::byte> buffer;  // the file from `held_at`, `held` bytes of it
    std::uint64_t held_at = 0;
    std::size_t held = 0;
    float scale = 1;
    Sink* sink = nullptr;
    std::vector<float> block;  // one frame's samples as stereo
    bool delivered = false;             // a frame's samples went to the sink
    std::optional<std::string> error;   // the decoder's first complaint
    std::optional<std::string> stopped; // the sink's reason or a failed read: no second try
};

FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* n, void* data) {
    auto& job = *static_cast<Job*>(data);
    const auto to = std::as_writable_bytes(std::span(buffer, *n));
    std::size_t got = 0;
    if (job.at < job.head.size()) {
        got = std::min(to.size(), static_cast<std::size_t>(job.head.size() - job.at));
        std::memcpy(to.data(), job.head.data() + job.at, got);
    } else {
        // The decoder asks for a few kilobytes at a time: the file is read in larger pieces.
        if (job.at < job.held_at || job.at >= job.held_at + job.held) {
            const auto read = job.in->read_at(job.at, job.buffer);
            if (!read) {
                job.stopped = read.error();
                return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
            }
            job.held_at = job.at;
            job.held = *read;
        }
        got = std::min(to.size(), static_cast<std::size_t>(job.held_at + job.held - job.at));
        std::memcpy(to.data(), job.buffer.data() + (job.at - job.held_at), got);
    }
    *n = got;
    if (got == 0) return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    job.at += got;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* data) {
    auto& job = *static_cast<Job*>(data);
    // The first error ends decoding; the damaged frame's samples are not kept.
    if (job.error) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    const unsigned channels = frame->header.channels;
    const std::size_t frames = frame->header.blocksize;
    const float scale = job.scale;
    try {
        stereo(frames, channels, [&](std::size_t f, unsigned c) { return static_cast<float>(buffer[c][f]) * scale; },
               job.block);
    } catch (const std::bad_alloc&) {
        job.stopped = std::string(TOO_LONG);
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    if (auto why = take(*job.sink, job.block)) {
        job.stopped = std::move(why);
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    job.delivered = job.delivered || frames > 0;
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

// One pass over the stream with `head` in place of its first bytes. `begun` tells whether the
// sink has had the stream's statement (it gets it once, from the first pass that reaches the
// frames); `stopped` is set when the failure is not the stream's own (the sink's reason, a
// failed read), which a second pass would not mend.
std::expected<void, std::string> decode_pass(const Input& in, std::span<const std::byte> head, Sink& sink, bool& begun,
                                             bool& stopped) {
    const auto info = check_metadata(head, in);
    if (!info) return std::unexpected(info.error());
    if (!begun) {
        begun = true;
        if (auto why = begin(sink, Stated{info->rate, info->total, false})) {
            stopped = true;
            return std::unexpected(*why);
        }
    }

    Job job;
    job.in = &in;
    job.head = head;
    job.buffer.resize(READ_BYTES);
    job.sink = &sink;
    job.scale = std::ldexp(1.0f, -static_cast<int>(info->bits - 1));
    std::unique_ptr<FLAC__StreamDecoder, DecoderDelete> dec(FLAC__stream_decoder_new());
    if (!dec) return std::unexpected(std::string("Ill-formed FLAC stream: out of memory"));
    if (FLAC__stream_decoder_init_stream(dec.get(), read_cb, nullptr, nullptr, nullptr, nullptr, write_cb, nullptr,
                                         error_cb, &job) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        return std::unexpected(std::string("Ill-formed FLAC stream: the decoder cannot start"));
    }
    const bool ok = FLAC__stream_decoder_process_until_end_of_stream(dec.get());
    if (job.stopped) {
        stopped = true;
        return std::unexpected(*job.stopped);
    }
    if (!ok && !job.error) {
        const auto state = FLAC__stream_decoder_get_state(dec.get());
        if (state != FLAC__STREAM_DECODER_ABORTED) job.error = "Ill-formed FLAC stream: invalid frame header";
    }
    // A stream damaged after its first samples decodes up to the damage.
    if (job.error && !job.delivered) return std::unexpected(*job.error);
    return {};
}

}  // namespace

std::expected<void, std::string> flac(const Input& in, Sink& sink) {
    std::array<std::byte, HEAD> bytes{};
    const auto got = in.read_at(0, bytes);
    if (!got) return std::unexpected(got.error());
    const auto head = std::span(bytes).first(*got);
    bool begun = false, stopped = false;
    auto first = decode_pass(in, head, sink, begun, stopped);
    if (first || stopped) return first;
    // A stream whose STREAMINFO declares different minimum and maximum block sizes gets a
    // second try declaring a fixed block size, as the FLAC writer makes its files.
    if (head.size() >= 13 && (std::to_integer<unsigned>(head[4]) & 0x7F) == 0 &&
        (head[8] != head[10] || head[9] != head[11])) {
        head[8] = head[10];
        head[9] = head[11];
        auto second = decode_pass(in, head, sink, begun, stopped);
        if (second || stopped) return second;
    }
    return first;
}

}  // namespace korvane_core::audio
