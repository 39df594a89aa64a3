#pragma once
#include <array>
#include <bitset>
#include <cstdint>

#include "korvane_core/midi/event_kind.hpp"

namespace korvane::keytake {

// What a run of events leaves sounding: the keys down and the last value of each pedal. A take
// is closed, and a stopped replay silenced, with exactly the releases this names.
class Held {
public:
    void apply(korvane_core::midi::EventKind kind) noexcept {
        using Tag = korvane_core::midi::EventKind::Tag;
        switch (kind.tag()) {
            case Tag::NoteOn: keys_.set(kind.key() & 127, kind.velocity() > 0); break;
            case Tag::NoteOff: keys_.reset(kind.key() & 127); break;
            case Tag::Sustain: pedals_[0] = kind.value(); break;
            case Tag::Sostenuto: pedals_[1] = kind.value(); break;
            case Tag::Soft: pedals_[2] = kind.value(); break;
            default: break;
        }
    }

    // Calls `release` with a note off for every key down, in rising key order, then a 0 for each
    // pedal not at 0, in the order sustain, sostenuto, soft.
    template <class F>
    void releases(F&& release) const {
        using korvane_core::midi::EventKind;
        for (std::uint8_t key = 0; key < 128; ++key)
            if (keys_.test(key)) release(EventKind::NoteOff(key));
        if (pedals_[0] != 0) release(EventKind::Sustain(0));
        if (pedals_[1] != 0) release(EventKind::Sostenuto(0));
        if (pedals_[2] != 0) release(EventKind::Soft(0));
    }

private:
    std::bitset<128> keys_;
    std::array<std::uint8_t, 3> pedals_{};
};

}  // namespace korvane::keytake
