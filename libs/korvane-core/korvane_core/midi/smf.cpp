/*
 * Decodes a Standard MIDI File in two layers: `read` checks the header and walks the chunks, and a
 * `TrackReader` made for each track chunk turns its bytes into events. Lengths are checked before
 * the bytes they cover are touched, and the first error ends the whole read and is passed up as
 * text. Payloads are not copied: events keep offsets into their track's span, which points into
 * the caller's bytes.
 */
#include "korvane_core/midi/smf.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>

namespace korvane_core::midi::smf {
namespace {

// Does no bounds check of its own; the caller makes sure that four bytes from `at` exist.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
}

std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) noexcept {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// The array type takes a four-letter literal with its terminating zero, which is not compared.
// Four bytes from `at` must exist.
bool has_tag(std::span<const std::uint8_t> b, std::size_t at, const char (&tag)[5]) noexcept {
    for (std::size_t i = 0; i < 4; ++i) {
        if (b[at + i] != static_cast<std::uint8_t>(tag[i])) return false;
    }
    return true;
}

// Number of data bytes after a channel status byte (0x80 to 0xEF).
int data_bytes(std::uint8_t status) noexcept {
    // Program change (0xC) and channel pressure (0xD) carry one byte: 0xC5 >> 4 is 0xC, so 1.
    const int high = status >> 4;
    return (high == 0xC || high == 0xD) ? 1 : 2;
}

// Called only with 0x80 to 0xEF, so the default case is 0xE alone.
Kind channel_kind(std::uint8_t status) noexcept {
    switch (status >> 4) {
        case 0x8: return Kind::NoteOff;
        case 0x9: return Kind::NoteOn;
        case 0xA: return Kind::KeyPressure;
        case 0xB: return Kind::Controller;
        case 0xC: return Kind::ProgramChange;
        case 0xD: return Kind::ChannelPressure;
        default: return Kind::PitchBend;
    }
}

// Reads the events of one track chunk. Offsets in messages are counted from the start of the
// file so that a user can find the fault with a hex viewer.
class TrackReader {
public:
    TrackReader(std::span<const std::uint8_t> data, std::size_t file_offset, std::size_t number)
        : data_(data), base_(file_offset), number_(number) {}

    // Each turn reads a delta time, then a status byte or the reuse of the last one, then the
    // data. `pos_` is never reset, so a reader serves for one run.
    std::expected<std::vector<TrackEvent>, std::string> run() {
        std::vector<TrackEvent> events;
        // Most events take three or four bytes; reserving from the size avoids regrowth.
        events.reserve(data_.size() / 4);
        // Zero means that no channel message has come yet; it cannot be mistaken for a status,
        // which has its top bit set.
        std::uint8_t running = 0;
        while (pos_ < data_.size()) {
            const std::size_t start = pos_;
            TrackEvent e;
            auto delta = vlq();
            if (!delta) return std::unexpected(std::move(delta.error()));
            e.delta = *delta;
            if (pos_ >= data_.size()) return std::unexpected(cut_short(start));
            std::uint8_t status = data_[pos_];
            // A clear top bit means the status was left out and this is already the first data
            // byte, so `pos_` stays on it. In 00 90 3C 64 60 3E 64 the second event has delta 96
            // and reuses 0x90.
            if (status < 0x80) {
                if (running == 0) {
                    return std::unexpected(
                        fmt::format("track {}: a data byte without a status byte at byte {}", number_, base_ + pos_));
                }
                status = running;
            } else {
                ++pos_;
            }
            if (status < 0xF0) {
                // Running status is kept across sysex and meta events: files that lean on that
                // exist, and a file that does not loses nothing by it.
                running = status;
                e.kind = channel_kind(status);
                e.channel = status & 0x0F;
                const int n = data_bytes(status);
                if (pos_ + static_cast<std::size_t>(n) > data_.size()) return std::unexpected(cut_short(start));
                for (int i = 0; i < n; ++i) {
                    const std::uint8_t d = data_[pos_ + static_cast<std::size_t>(i)];
                    // Rejecting these bytes keeps `a` and `b` of channel messages within 0 to 127.
                    if (d >= 0x80) {
                        return std::unexpected(fmt::format("track {}: status byte 0x{:02X} inside a message at byte {}",
                                                           number_, d, base_ + pos_ + static_cast<std::size_t>(i)));
                    }
                }
                e.a = data_[pos_];
                if (n == 2) e.b = data_[pos_ + 1];
                pos_ += static_cast<std::size_t>(n);
                events.push_back(e);
                continue;
            }
            if (status == 0xF0 || status == 0xF7) {
                e.kind = status == 0xF0 ? Kind::SysEx : Kind::Escape;
                if (auto r = payload(e, start); !r) return std::unexpected(std::move(r.error()));
                events.push_back(e);
                continue;
            }
            if (status == 0xFF) {
                e.kind = Kind::Meta;
                if (pos_ >= data_.size()) return std::unexpected(cut_short(start));
                e.a = data_[pos_++];
                if (auto r = payload(e, start); !r) return std::unexpected(std::move(r.error()));
                // Checked here so that a wrongly sized tempo fails the read instead of being
                // passed over by `Track::tempo`.
                if (e.a == META_TEMPO && e.payload_len != 3) {
                    return std::unexpected(fmt::format("track {}: a tempo event of {} bytes (3 expected) at byte {}",
                                                       number_, e.payload_len, base_ + start));
                }
                events.push_back(e);
                // Bytes after the end of the track carry no meaning.
                if (e.a == META_END_OF_TRACK) break;
                continue;
            }
            // What is left is 0xF1 to 0xF6 and 0xF8 to 0xFE. `pos_` has already passed the status
            // byte, hence the minus 1.
            return std::unexpected(fmt::format("track {}: status byte 0x{:02X}, which a file cannot hold, at byte {}",
                                               number_, status, base_ + pos_ - 1));
        }
        return events;
    }

private:
    std::string cut_short(std::size_t start) const {
        return fmt::format("track {}: the track ends inside the event at byte {}", number_, base_ + start);
    }

    // Seven bits per byte, highest first, with the top bit set on all but the last: 83 60 gives 3
    // * 128 + 96 = 480. Four bytes make at most 28 bits, so `value` cannot overflow.
    std::expected<std::uint32_t, std::string> vlq() {
        const std::size_t start = pos_;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= data_.size()) return std::unexpected(cut_short(start));
            const std::uint8_t byte = data_[pos_++];
            value = value << 7 | (byte & 0x7F);
            if (byte < 0x80) return value;
        }
        return std::unexpected(
            fmt::format("track {}: a variable-length number longer than 4 bytes at byte {}", number_, base_ + start));
    }

    // Reads the length and steps over the payload, recording only where it lies. `start` is the
    // beginning of the whole event, for the error text.
    std::expected<void, std::string> payload(TrackEvent& e, std::size_t start) {
        auto len = vlq();
        if (!len) return std::unexpected(std::move(len.error()));
        // `pos_` never exceeds the size, so the subtraction cannot wrap, whereas adding a huge
        // length to `pos_` could on a 32-bit size.
        if (*len > data_.size() - pos_) return std::unexpected(cut_short(start));
        e.payload_at = static_cast<std::uint32_t>(pos_);
        e.payload_len = *len;
        pos_ += *len;
        return {};
    }

    std::span<const std::uint8_t> data_;
    // File offset of `data_[0]`; used only in error messages, while `pos_` and payload offsets
    // count from the track's start.
    std::size_t base_;
    std::size_t number_;
    std::size_t pos_ = 0;
};

// The top bit chooses the time base. When clear, the whole value is ticks per quarter, as 0x01E0
// is 480. Zero is refused because a tick's length is found by dividing by it.
std::expected<Timing, std::string> timing(std::uint16_t division) {
    Timing t;
    if ((division & 0x8000) == 0) {
        if (division == 0) return std::unexpected(std::string("the header gives 0 ticks per quarter note"));
        t.ticks_per_quarter = division;
        return t;
    }
    t.smpte = true;
    // The high byte is the frame rate as a negative two's complement number: in 0xE728, 0xE7 is
    // -25, so 25 frames of 0x28 = 40 ticks each.
    const int frames = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
    switch (frames) {
        case 24: t.frame_rate = SmpteRate::Fps24; break;
        case 25: t.frame_rate = SmpteRate::Fps25; break;
        case 29: t.frame_rate = SmpteRate::Fps29_97; break;
        case 30: t.frame_rate = SmpteRate::Fps30; break;
        default:
            return std::unexpected(fmt::format("SMPTE timing with an unknown frame rate code {}", division >> 8));
    }
    t.ticks_per_frame = static_cast<std::uint8_t>(division & 0xFF);
    if (t.ticks_per_frame == 0) return std::unexpected(std::string("SMPTE timing with 0 ticks per frame"));
    return t;
}

}  // namespace

std::optional<std::uint32_t> Track::tempo(const TrackEvent& e) const noexcept {
    // The length test guards the three reads below. `e` must be one of this track's own events,
    // since its offset is relative to `data`.
    if (e.kind != Kind::Meta || e.a != META_TEMPO || e.payload_len != 3) return std::nullopt;
    const auto p = payload(e);
    // Big-endian: 07 A1 20 is 500000, or 120 quarter notes per minute.
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
}

std::expected<File, std::string> read(std::span<const std::uint8_t> bytes) {
    // The size is tested first because `has_tag` and the length read below need these 8 bytes.
    if (bytes.size() < 8 || !has_tag(bytes, 0, "MThd")) {
        return std::unexpected(std::string("the file does not start with an MThd header"));
    }
    const std::uint32_t header_len = be32(bytes, 4);
    if (header_len < 6) return std::unexpected(fmt::format("the header is {} bytes long (6 expected)", header_len));
    // Together with the minimum of 6, this makes bytes 8 to 13 readable. A longer header is
    // accepted and its extra bytes are skipped.
    if (header_len > bytes.size() - 8) return std::unexpected(std::string("the file ends inside the header"));

    File file;
    file.format = be16(bytes, 8);
    if (file.format > 2) return std::unexpected(fmt::format("format {} is not 0, 1 or 2", file.format));
    const std::uint16_t announced = be16(bytes, 10);
    auto t = timing(be16(bytes, 12));
    if (!t) return std::unexpected(std::move(t.error()));
    file.timing = *t;

    // Chunks of unknown types are skipped, as the format asks, so they do not count as tracks.
    std::size_t pos = 8 + static_cast<std::size_t>(header_len);
    // Every track takes at least 8 bytes, so a damaged count cannot make this reservation large.
    file.tracks.reserve(std::min<std::size_t>(announced, (bytes.size() - pos) / 8));
    // Stops at the announced number of tracks, so bytes after the last one are not looked at; a
    // count of 0 gives a file without tracks.
    while (file.tracks.size() < announced) {
        // `pos` never passes the end of the bytes, so this difference cannot wrap.
        if (bytes.size() - pos < 8) {
            return std::unexpected(
                fmt::format("the file ends before track {} of {}", file.tracks.size() + 1, announced));
        }
        const std::uint32_t len = be32(bytes, pos + 4);
        const bool is_track = has_tag(bytes, pos, "MTrk");
        if (len > bytes.size() - pos - 8) {
            if (is_track) {
                return std::unexpected(fmt::format("track {} claims {} bytes but the file ends after {}",
                                                   file.tracks.size() + 1, len, bytes.size() - pos - 8));
            }
            return std::unexpected(fmt::format("a chunk at byte {} claims {} bytes but the file ends after {}", pos,
                                               len, bytes.size() - pos - 8));
        }
        if (is_track) {
            Track track;
            track.data = bytes.subspan(pos + 8, len);
            // The data begins after the 8-byte chunk header, and tracks are numbered from 1 in
            // messages.
            auto events = TrackReader(track.data, pos + 8, file.tracks.size() + 1).run();
            if (!events) return std::unexpected(std::move(events.error()));
            track.events = std::move(*events);
            file.tracks.push_back(std::move(track));
        }
        // The length was checked against the remaining bytes above, which keeps `pos` within the
        // file for the next turn.
        pos += 8 + static_cast<std::size_t>(len);
    }
    return file;
}

}  // namespace korvane_core::midi::smf
