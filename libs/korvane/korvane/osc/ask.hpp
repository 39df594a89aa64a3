#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvane/osc/message.hpp"
#include "korvane_core/midi/event_kind.hpp"

// What the composing program's OSC messages ask for. Pure functions of a message: the OSC server
// calls `ask` for every message it receives, the part-file reader for every line, so a part
// renders from a file exactly as it sounded live. Channels are 0 to 15 inside (1 to 16 on the
// wire).
namespace korvane::osc {

struct Ask {
    // A raw channel message: status 0x80, 0x90 or 0xB0 and two data bytes.
    struct Midi {
        std::uint8_t channel = 0;
        std::uint8_t status = 0;
        std::uint8_t data1 = 0;
        std::uint8_t data2 = 0;
        friend bool operator==(const Midi&, const Midi&) = default;
    };
    struct Events {
        std::uint8_t channel = 0;
        std::vector<korvane_core::midi::EventKind> kinds;
        friend bool operator==(const Events&, const Events&) = default;
    };
    struct AllNotesOff {
        friend bool operator==(const AllNotesOff&, const AllNotesOff&) = default;
    };
    struct Ping {
        friend bool operator==(const Ping&, const Ping&) = default;
    };
    struct MakeVideo {
        std::vector<Arg> args;
        friend bool operator==(const MakeVideo&, const MakeVideo&) = default;
    };
    struct CancelVideo {
        friend bool operator==(const CancelVideo&, const CancelVideo&) = default;
    };
    struct PictureColor {
        std::vector<Arg> args;
        friend bool operator==(const PictureColor&, const PictureColor&) = default;
    };
    struct Strum {
        std::uint8_t channel = 0;
        bool down = false;
        std::uint8_t velocity = 1;  // 1 to 127
        std::uint8_t style = 0;     // 0 to 2
        std::vector<std::uint8_t> notes;  // ascending, no repeats, at least one
        friend bool operator==(const Strum&, const Strum&) = default;
    };
    struct StrumOff {
        std::uint8_t channel = 0;
        friend bool operator==(const StrumOff&, const StrumOff&) = default;
    };
    struct Render {
        std::vector<Arg> args;
        friend bool operator==(const Render&, const Render&) = default;
    };
    struct RenderBand {
        std::vector<Arg> args;
        friend bool operator==(const RenderBand&, const RenderBand&) = default;
    };
    struct Channels {
        std::vector<std::int64_t> numbers;
        friend bool operator==(const Channels&, const Channels&) = default;
    };
    struct Space {
        std::string name;
        friend bool operator==(const Space&, const Space&) = default;
    };
    struct Level {
        std::uint8_t channel = 0;
        float db = 0.0f;  // -60 to +12
        friend bool operator==(const Level&, const Level&) = default;
    };
    // A preset by name into a slot, or (no name) the list of presets for a slot; slots 0 to 16.
    struct Preset {
        std::optional<std::string> name;
        bool flag = false;
        std::uint8_t slot = 0;
        friend bool operator==(const Preset&, const Preset&) = default;
    };
    struct Limiting {
        bool on = false;
        friend bool operator==(const Limiting&, const Limiting&) = default;
    };
    struct Nothing {
        friend bool operator==(const Nothing&, const Nothing&) = default;
    };

    std::variant<Midi, Events, AllNotesOff, Ping, MakeVideo, CancelVideo, PictureColor, Strum, StrumOff, Render,
                 RenderBand, Channels, Space, Level, Preset, Limiting, Nothing>
        what;

    friend bool operator==(const Ask&, const Ask&) = default;
};

// The value of an argument that is a number: an `Int`, or a finite `Float`; nothing for any
// other argument.
std::optional<double> number_of(const Arg& a) noexcept;

// Every address `ask` knows, in byte order: what the OSC documentation must cover.
std::vector<std::string_view> addresses();

// What one message asks for; `Nothing` for an unknown address (compared byte for byte) or
// arguments that do not meet the address's condition. Never fails.
Ask ask(const Message& message);

// The notes of each channel's last strum, released by the next strum or strum off there.
using StrumNotes = std::array<std::vector<std::uint8_t>, 16>;

// The event kinds of a strum on one channel, given that channel's strum notes (updated): the
// notes of the last strum released, the strum header, a note on for each note.
std::vector<korvane_core::midi::EventKind> strum_events(std::vector<std::uint8_t>& notes, const Ask::Strum& strum);
// The notes of the last strum released, then a strum off.
std::vector<korvane_core::midi::EventKind> strum_events(std::vector<std::uint8_t>& notes, const Ask::StrumOff& off);

}  // namespace korvane::osc
