#pragma once
#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <deque>
#include <mutex>

#include "korvane/player/spsc_ring.hpp"

namespace korvane::player {

// One change of what the keyboard picture shows, at a frame on the output clock.
struct KeyChange {
    // Codes besides the MIDI keys 0 … 127 (value 1 lit, 0 dark).
    static constexpr std::uint8_t SUSTAIN = 200;    // value: the pedal's value, 0 up
    static constexpr std::uint8_t SOSTENUTO = 201;
    static constexpr std::uint8_t SOFT = 202;
    static constexpr std::uint8_t LAYER_0 = 210;    // 210 … 213: layer slot 0 … 3 played a note
    static constexpr std::uint8_t RESET = 255;      // every key dark, every pedal up

    std::uint64_t time = 0;
    std::uint8_t code = 0;
    std::uint8_t value = 0;
};

// Switches the key lighting off for the whole process (set from KORVANE_TEST_NO_KEYS): nothing
// is sent, and the window shows nothing.
extern std::atomic<bool> KEYS_OFF;

struct LayerHeard {
    bool present = false;
    // The frame of the latest note the slot played.
    std::uint64_t time = 0;

    friend bool operator==(const LayerHeard&, const LayerHeard&) = default;
};

// What the keyboard picture shows at one moment.
struct KeysShown {
    std::bitset<128> lit;
    // Sustain, sostenuto, soft.
    std::array<std::uint8_t, 3> pedals{};
    std::array<LayerHeard, 4> layers{};
};

// The window's side of the key lighting: changes taken from the ring that are not due yet, and
// the picture as of the latest `Keys::at`.
struct KeysHeard {
    std::deque<KeyChange> pending;
    KeysShown shown;
};

// Key, pedal and layer changes from the renderer to the window, shown at the moment they are
// heard. Exactly one sender (the engine thread, or the host's audio thread) and one reader (the
// window's thread). The sender never waits and never allocates: a busy lock or a full ring
// costs one change and raises the overflow flag, after which the window resets its picture and
// goes on from the next changes.
class Keys {
public:
    static constexpr std::size_t ROOM = 16384;

    Keys();
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;

    // Renderer side.
    void send(const KeyChange& change) noexcept;

    // Window side, with the player's sample time (no delay added): the picture at `now`.
    // Allocates (changes not yet due wait in a queue); waits for the window's own lock only.
    KeysShown at(std::uint64_t now);

private:
    SpscRing<KeyChange> ring_{ROOM};
    std::mutex sender_lock_;
    std::mutex window_lock_;
    KeysHeard heard_;
    std::atomic<bool> overflow_{false};
};

}  // namespace korvane::player
