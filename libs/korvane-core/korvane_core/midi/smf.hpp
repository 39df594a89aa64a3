#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvane_core::midi::smf {

// A bounds-checked reader of Standard MIDI Files: the header's time base and every track's
// delta-timed events in file order. It interprets nothing musical; `midi::parse` does that.

enum class SmpteRate : std::uint8_t { Fps24, Fps25, Fps29_97, Fps30 };

struct Timing {
    bool smpte = false;
    std::uint16_t ticks_per_quarter = 0;  // when not SMPTE: 1 to 32767
    SmpteRate frame_rate = SmpteRate::Fps24;  // when SMPTE
    std::uint8_t ticks_per_frame = 0;         // when SMPTE: 1 to 255
};

enum class Kind : std::uint8_t {
    NoteOff,
    NoteOn,
    KeyPressure,
    Controller,
    ProgramChange,
    ChannelPressure,
    PitchBend,
    SysEx,   // F0 message
    Escape,  // F7 packet: sysex continuation or raw bytes
    Meta,
};

// One event, kept small because a long file holds millions of them. Channel messages use
// `channel`, `a` and `b`; sysex, escape and meta events have their payload in the track's
// bytes, and a meta event's type in `a`.
struct TrackEvent {
    std::uint32_t delta = 0;  // ticks since the track's previous event
    Kind kind = Kind::NoteOff;
    std::uint8_t channel = 0;  // 0 to 15
    std::uint8_t a = 0;        // key, controller number, program, pressure (channel pressure); meta type
    std::uint8_t b = 0;        // velocity, controller value, pressure (key pressure)
    std::uint32_t payload_at = 0;  // offset into the track's bytes
    std::uint32_t payload_len = 0;

    // Pitch bend: the 14-bit value, 8192 at rest.
    std::uint16_t bend() const noexcept { return static_cast<std::uint16_t>(a | b << 7); }
};

inline constexpr std::uint8_t META_END_OF_TRACK = 0x2F;
inline constexpr std::uint8_t META_TEMPO = 0x51;

struct Track {
    std::span<const std::uint8_t> data;  // the chunk's bytes, inside the bytes given to `read`
    std::vector<TrackEvent> events;

    std::span<const std::uint8_t> payload(const TrackEvent& e) const noexcept {
        return data.subspan(e.payload_at, e.payload_len);
    }
    // A tempo meta event's microseconds per quarter note; nothing for any other event.
    std::optional<std::uint32_t> tempo(const TrackEvent& e) const noexcept;
};

struct File {
    std::uint16_t format = 0;  // 0, 1 or 2
    Timing timing;
    std::vector<Track> tracks;  // refer into the bytes given to `read`, which must outlive them
};

// Reads a whole file, or describes in a lower-case phrase why it cannot be read.
std::expected<File, std::string> read(std::span<const std::uint8_t> bytes);

}  // namespace korvane_core::midi::smf
