#include "korvane/files/write_flac.hpp"

#include <FLAC/stream_encoder.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "korvane/files/sample_convert.hpp"
#include "korvane_base/atomic_file.hpp"
#include "korvane_base/os_error.hpp"

namespace korvane {
namespace {

constexpr unsigned BLOCK = 4096;
// Frames converted and handed to the encoder at a time: a few blocks, so the integers stay in
// the cache between conversion and encoding.
constexpr std::size_t CHUNK = 4 * BLOCK;
// Encoded bytes gathered before they go to the file: large enough that the writes are few,
// small enough to be reused from the cache instead of faulting in fresh memory for the whole
// stream.
constexpr std::size_t FLUSH = std::size_t{1} << 20;
// STREAMINFO's minimum and maximum block sizes sit at these offsets of the stream.
constexpr std::size_t HEAD = 12;

// The encoded stream on its way into the temporary file. The encoder appends frames, then seeks
// back once at the end to fill in STREAMINFO (checksum, sizes): bytes still gathered are changed
// in memory, bytes already in the file are overwritten there. A device or pipe cannot be
// overwritten, so for those the whole stream is gathered and written at the end.
class Sink {
public:
    explicit Sink(korvane_base::AtomicFile& file) : file_(file), hold_all_(file.in_place()) {
        pending_.reserve(FLUSH + 65536);
    }

    bool write(std::span<const std::byte> bytes) {
        const std::uint64_t end = at_ + bytes.size();
        for (std::uint64_t i = at_; i < std::min<std::uint64_t>(end, HEAD); ++i) head_[i] = bytes[i - at_];
        if (at_ < flushed_) {
            const auto below = static_cast<std::size_t>(std::min(end, flushed_) - at_);
            if (!keep(file_.write_at(at_, bytes.first(below)))) return false;
            bytes = bytes.subspan(below);
            at_ += below;
        }
        const auto offset = static_cast<std::size_t>(at_ - flushed_);
        const std::size_t over = std::min(bytes.size(), pending_.size() - offset);
        std::memcpy(pending_.data() + offset, bytes.data(), over);
        pending_.insert(pending_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(over), bytes.end());
        at_ = end;
        if (!hold_all_ && pending_.size() >= FLUSH && at_ == flushed_ + pending_.size()) return flush();
        return true;
    }

    bool seek(std::uint64_t offset) {
        if (offset > flushed_ + pending_.size()) return false;
        at_ = offset;
        return true;
    }

    std::uint64_t tell() const { return at_; }

    // Declares a fixed block size: STREAMINFO's minimum takes the maximum, although the last frame
    // may be shorter.
    bool fix_block_size() {
        if (flushed_ + pending_.size() <= HEAD || std::memcmp(head_.data(), "fLaC", 4) != 0 ||
            (std::to_integer<unsigned>(head_[4]) & 0x7F) != 0) {
            return true;
        }
        const std::array<std::byte, 2> max{head_[10], head_[11]};
        return seek(8) && write(max);
    }

    bool flush() {
        if (!keep(file_.write(pending_))) return false;
        flushed_ += pending_.size();
        pending_.clear();
        return true;
    }

    int error() const { return error_; }

private:
    bool keep(std::expected<void, int> r) {
        if (!r) error_ = r.error();
        return r.has_value();
    }

    korvane_base::AtomicFile& file_;
    bool hold_all_;
    std::vector<std::byte> pending_;
    std::uint64_t flushed_ = 0;  // bytes already in the file
    std::uint64_t at_ = 0;
    std::array<std::byte, HEAD> head_{};
    int error_ = 0;
};

FLAC__StreamEncoderWriteStatus write_cb(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t n, uint32_t,
                                        uint32_t, void* data) {
    auto& sink = *static_cast<Sink*>(data);
    return sink.write({reinterpret_cast<const std::byte*>(buffer), n}) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                                                       : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

FLAC__StreamEncoderSeekStatus seek_cb(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
    return static_cast<Sink*>(data)->seek(offset) ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
                                                  : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus tell_cb(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
    *offset = static_cast<const Sink*>(data)->tell();
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

struct EncoderDelete {
    void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};

std::string encoder_error(const FLAC__StreamEncoder* e) {
    return fmt::format("FLAC encoding failed: {}", FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(e)]);
}

// A failed file step is reported as the system's text alone; the encoder's own state would only
// say that a callback failed.
std::string failure(const FLAC__StreamEncoder* e, const Sink& sink) {
    return sink.error() != 0 ? korvane_base::os_error_text(sink.error()) : encoder_error(e);
}

// What the encoder would refuse, said before any file is made.
std::optional<std::string> refusal(const korvane_core::render::Rendered& take, unsigned bits) {
    if (take.rate > FLAC_MAX_RATE) {
        return fmt::format("FLAC encoding failed: sample rate {} Hz is above the limit of {} Hz", take.rate, FLAC_MAX_RATE);
    }
    if (bits != 16 && bits != 24) return fmt::format("FLAC encoding failed: {} bits per sample (16 or 24 are written)", bits);
    return std::nullopt;
}

}  // namespace

std::expected<void, std::string> write_flac(korvane_base::AtomicFile& file, const korvane_core::render::Rendered& take,
                                            unsigned bits) {
    if (auto refused = refusal(take, bits)) return std::unexpected(std::move(*refused));
    std::unique_ptr<FLAC__StreamEncoder, EncoderDelete> enc(FLAC__stream_encoder_new());
    if (!enc) return std::unexpected(std::string("FLAC encoding failed: out of memory"));
    auto* e = enc.get();
    const std::size_t frames = std::min(take.left.size(), take.right.size());
    const bool set = FLAC__stream_encoder_set_channels(e, 2) && FLAC__stream_encoder_set_bits_per_sample(e, bits) &&
                     FLAC__stream_encoder_set_sample_rate(e, take.rate) &&
                     FLAC__stream_encoder_set_compression_level(e, 5) &&
                     // Left/right or mid/side chosen from an estimate rather than by encoding
                     // every block both ways: on a levelled song a third less encoding work for
                     // files under 0.1% larger.
                     FLAC__stream_encoder_set_loose_mid_side_stereo(e, true) && FLAC__stream_encoder_set_blocksize(e, BLOCK) &&
                     // Known from the start, so that the stream information says it even where
                     // the encoder's closing rewrite has nothing to change (a take of no frames).
                     FLAC__stream_encoder_set_total_samples_estimate(e, frames);
    if (!set) return std::unexpected(encoder_error(e));

    // The encoded stream goes straight into the temporary file beside the target: a failure at any
    // point leaves an older file whole.
    Sink sink(file);
    const auto status = FLAC__stream_encoder_init_stream(e, write_cb, seek_cb, tell_cb, nullptr, &sink);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        if (status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) return std::unexpected(failure(e, sink));
        return std::unexpected(fmt::format("FLAC encoding failed: {}", FLAC__StreamEncoderInitStatusString[status]));
    }

    // Each channel converted into its own array, as the encoder keeps them: no interleaving for
    // it to undo.
    const float scale = full_scale(bits);
    std::vector<FLAC__int32> left(std::min(frames, CHUNK)), right(left.size());
    for (std::size_t start = 0; start < frames; start += CHUNK) {
        const std::size_t n = std::min(CHUNK, frames - start);
        to_pcm(std::span(take.left).subspan(start, n), scale, left.data());
        to_pcm(std::span(take.right).subspan(start, n), scale, right.data());
        const FLAC__int32* const channels[2] = {left.data(), right.data()};
        if (!FLAC__stream_encoder_process(e, channels, static_cast<uint32_t>(n))) {
            return std::unexpected(failure(e, sink));
        }
    }
    if (!FLAC__stream_encoder_finish(e)) return std::unexpected(failure(e, sink));
    if (!sink.fix_block_size() || !sink.flush()) return std::unexpected(korvane_base::os_error_text(sink.error()));
    return {};
}

std::expected<void, std::string> write_flac(const std::filesystem::path& path, const korvane_core::render::Rendered& take,
                                            unsigned bits) {
    if (auto refused = refusal(take, bits)) return std::unexpected(std::move(*refused));
    auto file = korvane_base::AtomicFile::create(path);
    if (!file) return std::unexpected(korvane_base::os_error_text(file.error()));
    if (auto written = write_flac(*file, take, bits); !written) return written;
    if (auto ok = file->commit(); !ok) return std::unexpected(korvane_base::os_error_text(ok.error()));
    return {};
}

}  // namespace korvane
