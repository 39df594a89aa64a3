/*
 * Turns a layer's settings into the events and delay its engine gets, and records the keys and
 * pedals held, which the mix reads through holds() to pause a ringing engine's fade.
 */
#include "korvane_core/stream/layers/settings.hpp"

#include <algorithm>
#include <cmath>

#include "korvane_base/numeric.hpp"

namespace korvane_core::stream::layers {

using Tag = midi::EventKind::Tag;

std::optional<midi::EventKind> LayerSettings::shifted(std::int8_t octave, midi::EventKind event) noexcept {
    const Tag tag = event.tag();
    if (tag != Tag::NoteOn && tag != Tag::NoteOff && tag != Tag::Articulation && tag != Tag::Bend) return event;
    // Worked out in int so the sum cannot wrap before the range check: key 100 up one octave is
    // 112 and is dropped. The check applies at octave 0 too.
    const int key = static_cast<int>(event.key()) + 12 * static_cast<int>(octave);
    if (key < LOWEST_KEY || key > HIGHEST_KEY) return std::nullopt;
    const auto k = static_cast<std::uint8_t>(key);
    // A release is rebuilt from its key alone; the other keyed events keep their remaining bytes.
    if (tag == Tag::NoteOff) return midi::EventKind::NoteOff(k);
    auto bytes = event.bytes();
    bytes[1] = k;
    return midi::EventKind::from_bytes(bytes);
}

std::uint64_t LayerSettings::delay_frames(double rate) const noexcept {
    // A NaN delay compares false both ways and stays NaN, which the cast turns into no delay.
    const float ms = delay < 0.0f ? 0.0f : (delay > MAX_DELAY_MS ? MAX_DELAY_MS : delay);
    // At 44100 Hz, 250 ms gives 11025 frames.
    return korvane_base::saturating_cast<std::uint64_t>(std::round(static_cast<double>(ms) * 0.001 * rate));
}

void Held::note(midi::EventKind event) noexcept {
    const auto set_key = [this](std::uint8_t key, bool down) {
        std::uint64_t& word = key < 64 ? notes_low : notes_high;
        // Key 70 is bit 6 of notes_high.
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        word = down ? (word | bit) : (word & ~bit);
    };
    switch (event.tag()) {
        case Tag::NoteOn:
            // A note-on with velocity 0 is a release in MIDI, so it clears the key.
            set_key(event.key() & 127, event.velocity() != 0);
            break;
        case Tag::NoteOff:
            set_key(event.key() & 127, false);
            break;
        case Tag::Sustain:
            sustain = event.value() >= 64;
            break;
        case Tag::Sostenuto:
            sostenuto = event.value() >= 64;
            break;
        default:
            break;
    }
}

// Expects a key in 0..127, since it does not mask as note() does.
bool Held::key_down(std::uint8_t key) const noexcept {
    const std::uint64_t word = key < 64 ? notes_low : notes_high;
    return (word >> (key & 63)) & 1u;
}

}  // namespace korvane_core::stream::layers
