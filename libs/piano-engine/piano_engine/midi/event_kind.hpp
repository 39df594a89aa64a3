#pragma once
#include <bit>
#include <cstdint>

namespace piano_engine::midi {

// The piano engine's own 64-bit event word: the tag in byte 0, the payload in the bytes the tag
// names; other bytes carry no meaning. A plain value, copied freely between threads.
class EventKind {
public:
    enum class Tag : std::uint8_t {
        NoteOn = 0,     // byte 1 key (MIDI note), byte 2 velocity (0 included)
        NoteOff = 1,    // byte 1 key
        Sustain = 2,    // byte 1 pedal value 0..127
        Sostenuto = 3,  // byte 1 pedal value
        Soft = 4,       // byte 1 pedal value
        Level = 5,      // bytes 4..7 channel level in dB as a float; the engine ignores it
    };

    constexpr EventKind() noexcept = default;
    constexpr explicit EventKind(std::uint64_t word) noexcept : word_(word) {}

    static constexpr EventKind note_on(std::uint8_t key, std::uint8_t velocity) noexcept {
        return make(Tag::NoteOn, key, velocity);
    }
    static constexpr EventKind note_off(std::uint8_t key) noexcept { return make(Tag::NoteOff, key, 0); }
    static constexpr EventKind sustain(std::uint8_t value) noexcept { return make(Tag::Sustain, value, 0); }
    static constexpr EventKind sostenuto(std::uint8_t value) noexcept { return make(Tag::Sostenuto, value, 0); }
    static constexpr EventKind soft(std::uint8_t value) noexcept { return make(Tag::Soft, value, 0); }
    static constexpr EventKind level(float db) noexcept {
        return EventKind(static_cast<std::uint64_t>(Tag::Level) |
                         static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(db)) << 32);
    }

    constexpr std::uint64_t word() const noexcept { return word_; }
    constexpr std::uint8_t tag() const noexcept { return byte(0); }
    constexpr std::uint8_t byte(unsigned i) const noexcept { return static_cast<std::uint8_t>(word_ >> (8 * i)); }
    constexpr std::uint8_t key() const noexcept { return byte(1); }
    constexpr std::uint8_t velocity() const noexcept { return byte(2); }
    constexpr std::uint8_t value() const noexcept { return byte(1); }
    constexpr float level_db() const noexcept { return std::bit_cast<float>(static_cast<std::uint32_t>(word_ >> 32)); }

    friend constexpr bool operator==(EventKind, EventKind) = default;

private:
    static constexpr EventKind make(Tag t, std::uint8_t b1, std::uint8_t b2) noexcept {
        return EventKind(static_cast<std::uint64_t>(t) | static_cast<std::uint64_t>(b1) << 8 |
                         static_cast<std::uint64_t>(b2) << 16);
    }

    std::uint64_t word_ = 0;
};

}  // namespace piano_engine::midi
