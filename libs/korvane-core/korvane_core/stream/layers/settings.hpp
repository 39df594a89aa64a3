#pragma once
#include <cstdint>
#include <optional>

#include "korvane_core/midi/event_kind.hpp"

namespace korvane_core::stream::layers {

// Keys a layer can play: A0 to C8. A key shifted outside is dropped for that layer.
inline constexpr int LOWEST_KEY = 21;
inline constexpr int HIGHEST_KEY = 108;
// The longest delay a layer can have; longer settings play this late.
inline constexpr float MAX_DELAY_MS = 250.0f;

// How one layer of a mix hears the event stream.
struct LayerSettings {
    float level = 0.0f;           // dB
    float delay = 0.0f;           // ms; used clamped to 0..MAX_DELAY_MS
    std::uint16_t channels = 0;   // bit c = MIDI channel c
    std::int8_t octave = 0;       // shift in octaves of 12 semitones

    // The event as a layer with `octave` receives it: keyed events move by whole octaves and
    // vanish when the key leaves 21..108 (the release vanishes the same way, so no note hangs).
    static std::optional<midi::EventKind> shifted(std::int8_t octave, midi::EventKind event) noexcept;

    // The delay in whole frames at `rate`, rounded half away from zero.
    std::uint64_t delay_frames(double rate) const noexcept;

    bool listens_to(std::uint8_t channel) const noexcept { return (channels >> (channel & 15)) & 1u; }

    friend bool operator==(const LayerSettings&, const LayerSettings&) = default;
};

// What an engine is known to hold down, so that a late release or a hurried fade can tell
// whether the engine still sounds on purpose.
struct Held {
    std::uint64_t notes_low = 0;   // keys 0..63
    std::uint64_t notes_high = 0;  // keys 64..127
    bool sustain = false;
    bool sostenuto = false;

    // Takes note of an event the engine is given.
    void note(midi::EventKind event) noexcept;
    bool key_down(std::uint8_t key) const noexcept;
    // A key or a holding pedal is down.
    bool holds() const noexcept { return notes_low != 0 || notes_high != 0 || sustain || sostenuto; }
    void clear() noexcept { *this = Held{}; }

    friend bool operator==(const Held&, const Held&) = default;
};

}  // namespace korvane_core::stream::layers
