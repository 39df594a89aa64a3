#pragma once
#include <array>
#include <bit>
#include <cstdint>

#include "korvane_core/midi/art.hpp"

namespace korvane_core::midi {

// One musical instruction for an engine, as an eight-byte word: byte 0 the tag, the payload in
// bytes 1 to 7 (multi-byte fields little-endian). The fixed size lets events travel through
// lock-free queues and be copied freely on the audio path. Bytes a tag does not use are zero
// when made here, and are ignored by every reader.
class EventKind {
public:
    enum class Tag : std::uint8_t {
        NoteOn = 0,        // key, velocity 1..127
        NoteOff = 1,       // key
        Sustain = 2,       // controller value; 64 and above is down
        Sostenuto = 3,     // controller value
        Soft = 4,          // controller value
        Articulation = 5,  // key, amount 0..127, Art, time in ms (u16); just before that key's NoteOn
        Bend = 6,          // key, cents (i16, -1200..1200)
        Strum = 7,         // style 0..2, count of following NoteOns, direction (1 down, 0 up)
        StrumOff = 8,      // no payload
        Level = 9,         // channel level in dB (f32 in bytes 4..7)
        Keys = 10,         // keyboard mode 0 or 1
        LeadStyle = 11,    // style 0..4
    };

    using Bytes = std::array<std::uint8_t, 8>;

    // All zero: a NoteOn of key 0 with velocity 0, a harmless filler for preallocated storage.
    constexpr EventKind() noexcept = default;

    static constexpr EventKind from_bytes(const Bytes& bytes) noexcept { return EventKind(bytes); }
    static constexpr EventKind from_word(std::uint64_t word) noexcept {
        Bytes b{};
        for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(word >> (8 * i));
        return EventKind(b);
    }

    static constexpr EventKind NoteOn(std::uint8_t key, std::uint8_t velocity) noexcept {
        return EventKind(Bytes{tag_byte(Tag::NoteOn), key, velocity, 0, 0, 0, 0, 0});
    }
    static constexpr EventKind NoteOff(std::uint8_t key) noexcept {
        return EventKind(Bytes{tag_byte(Tag::NoteOff), key, 0, 0, 0, 0, 0, 0});
    }
    static constexpr EventKind Sustain(std::uint8_t value) noexcept { return pedal(Tag::Sustain, value); }
    static constexpr EventKind Sostenuto(std::uint8_t value) noexcept { return pedal(Tag::Sostenuto, value); }
    static constexpr EventKind Soft(std::uint8_t value) noexcept { return pedal(Tag::Soft, value); }
    static constexpr EventKind Articulation(std::uint8_t key, std::uint8_t amount, Art art,
                                            std::uint16_t time_ms) noexcept {
        return EventKind(Bytes{tag_byte(Tag::Articulation), key, amount, art.code, low(time_ms), high(time_ms), 0,
                               0});
    }
    static constexpr EventKind Bend(std::uint8_t key, std::int16_t cents) noexcept {
        const auto u = static_cast<std::uint16_t>(cents);
        return EventKind(Bytes{tag_byte(Tag::Bend), key, low(u), high(u), 0, 0, 0, 0});
    }
    static constexpr EventKind Strum(std::uint8_t style, std::uint8_t count, std::uint8_t direction) noexcept {
        return EventKind(Bytes{tag_byte(Tag::Strum), style, count, direction, 0, 0, 0, 0});
    }
    static constexpr EventKind StrumOff() noexcept {
        return EventKind(Bytes{tag_byte(Tag::StrumOff), 0, 0, 0, 0, 0, 0, 0});
    }
    static constexpr EventKind Level(float db) noexcept {
        const auto u = std::bit_cast<std::uint32_t>(db);
        return EventKind(Bytes{tag_byte(Tag::Level), 0, 0, 0, static_cast<std::uint8_t>(u),
                               static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
                               static_cast<std::uint8_t>(u >> 24)});
    }
    static constexpr EventKind Keys(std::uint8_t on) noexcept {
        return EventKind(Bytes{tag_byte(Tag::Keys), on, 0, 0, 0, 0, 0, 0});
    }
    static constexpr EventKind LeadStyle(std::uint8_t style) noexcept {
        return EventKind(Bytes{tag_byte(Tag::LeadStyle), style, 0, 0, 0, 0, 0, 0});
    }

    // The tag as stored. A word from outside may carry a byte above 11; compare with the Tag
    // values, or read `tag_byte()`, rather than assuming it is one of them.
    constexpr Tag tag() const noexcept { return static_cast<Tag>(bytes_[0]); }
    constexpr std::uint8_t tag_byte() const noexcept { return bytes_[0]; }

    // NoteOn, NoteOff, Articulation, Bend: the key.
    constexpr std::uint8_t key() const noexcept { return bytes_[1]; }
    // NoteOn: the velocity.
    constexpr std::uint8_t velocity() const noexcept { return bytes_[2]; }
    // Sustain, Sostenuto, Soft (controller value), Keys (0 or 1), LeadStyle (style number): byte 1.
    constexpr std::uint8_t value() const noexcept { return bytes_[1]; }
    // Articulation: amount, code and time.
    constexpr std::uint8_t amount() const noexcept { return bytes_[2]; }
    constexpr Art art() const noexcept { return Art{bytes_[3]}; }
    constexpr std::uint16_t time_ms() const noexcept { return u16(4); }
    // Bend: the offset in cents.
    constexpr std::int16_t cents() const noexcept { return static_cast<std::int16_t>(u16(2)); }
    // Strum: style, number of NoteOns that belong to it, direction (1 down, 0 up).
    constexpr std::uint8_t strum_style() const noexcept { return bytes_[1]; }
    constexpr std::uint8_t strum_count() const noexcept { return bytes_[2]; }
    constexpr std::uint8_t strum_direction() const noexcept { return bytes_[3]; }
    // Level: the channel level in dB.
    constexpr float level_db() const noexcept {
        const std::uint32_t u = static_cast<std::uint32_t>(bytes_[4]) | static_cast<std::uint32_t>(bytes_[5]) << 8 |
                                static_cast<std::uint32_t>(bytes_[6]) << 16 |
                                static_cast<std::uint32_t>(bytes_[7]) << 24;
        return std::bit_cast<float>(u);
    }

    constexpr const Bytes& bytes() const noexcept { return bytes_; }
    constexpr std::uint64_t word() const noexcept {
        std::uint64_t w = 0;
        for (std::size_t i = 0; i < 8; ++i) w |= static_cast<std::uint64_t>(bytes_[i]) << (8 * i);
        return w;
    }

    friend constexpr bool operator==(const EventKind&, const EventKind&) noexcept = default;

private:
    explicit constexpr EventKind(const Bytes& bytes) noexcept : bytes_(bytes) {}

    static constexpr std::uint8_t tag_byte(Tag t) noexcept { return static_cast<std::uint8_t>(t); }
    static constexpr std::uint8_t low(std::uint16_t v) noexcept { return static_cast<std::uint8_t>(v); }
    static constexpr std::uint8_t high(std::uint16_t v) noexcept { return static_cast<std::uint8_t>(v >> 8); }
    static constexpr EventKind pedal(Tag t, std::uint8_t value) noexcept {
        return EventKind(Bytes{tag_byte(t), value, 0, 0, 0, 0, 0, 0});
    }
    constexpr std::uint16_t u16(std::size_t at) const noexcept {
        return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
    }

    Bytes bytes_{};
};

static_assert(sizeof(EventKind) == 8);

}  // namespace korvane_core::midi
