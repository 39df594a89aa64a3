/*
 * Sorts a message by the high half of its first byte, then by key or controller number, and
 * gathers the resulting events in a fixed-size list returned by value. A message that matches no
 * case leaves the list empty.
 */
#include "korvane/player/parse_midi.hpp"

#include "korvane_base/fatal.hpp"

namespace korvane::player {

using korvane_core::midi::EventKind;

void MidiKinds::push_back(EventKind kind) noexcept {
    // The check comes before the write, so a 92nd event ends the program instead of landing past
    // the array.
    if (size_ == ROOM) korvane_base::fatal("more MIDI events than one message can give");
    kinds_[size_++] = kind;
}

namespace {

constexpr std::uint8_t LOWEST_KEY = 21;
constexpr std::uint8_t HIGHEST_KEY = 108;

constexpr bool piano_key(std::uint8_t key) noexcept { return key >= LOWEST_KEY && key <= HIGHEST_KEY; }

}  // namespace

MidiKinds parse_midi(std::span<const std::uint8_t> bytes) noexcept {
    MidiKinds out;
    if (bytes.empty()) return out;
    const std::uint8_t status = bytes[0];
    // A missing data byte reads as 0: a note message cut after its status gives key 0, which the
    // range check drops, and a pedal message without its value gives 0.
    const std::uint8_t d1 = bytes.size() > 1 ? bytes[1] : 0;
    const std::uint8_t d2 = bytes.size() > 2 ? bytes[2] : 0;
    switch (status & 0xF0) {
        case 0x80:
            if (piano_key(d1)) out.push_back(EventKind::NoteOff(d1));
            break;
        case 0x90:
            // A note-on with velocity 0 is a release: 0x90 60 0 gives NoteOff(60), as does a
            // message that ends after the key.
            if (piano_key(d1)) out.push_back(d2 > 0 ? EventKind::NoteOn(d1, d2) : EventKind::NoteOff(d1));
            break;
        case 0xB0:
            switch (d1) {
                case 64: out.push_back(EventKind::Sustain(d2)); break;
                case 66: out.push_back(EventKind::Sostenuto(d2)); break;
                case 67: out.push_back(EventKind::Soft(d2)); break;
                case 120:  // all sound off
                case 123:  // all notes off
                    for (unsigned key = LOWEST_KEY; key <= HIGHEST_KEY; ++key)
                        out.push_back(EventKind::NoteOff(static_cast<std::uint8_t>(key)));
                    // The 88 releases above and these three pedal events fill the list to exactly
                    // 91, so another event here needs a larger ROOM.
                    out.push_back(EventKind::Sustain(0));
                    out.push_back(EventKind::Sostenuto(0));
                    out.push_back(EventKind::Soft(0));
                    break;
                default: break;
            }
            break;
        default: break;
    }
    return out;
}

}  // namespace korvane::player
