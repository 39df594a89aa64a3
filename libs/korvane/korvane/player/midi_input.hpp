#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvane/midiout/port.hpp"
#include "korvane/player/player.hpp"

namespace platform::midi {
class Input;
}

// The player's MIDI input: a keyboard's messages become the player's live events, or go on to
// the MIDI thru port (an external instrument) instead. Opening runs on the application's or the
// tool's thread; the callback on the port library's input thread.
namespace korvane::player {

// The MIDI thru port: an output port and whether the input keyboard's playing passes to it.
// The application sets both (it clears `pass` when the output is the input keyboard itself);
// the MIDI input, the take player and the on-screen keyboard send through it holding `lock`.
struct ThruPort {
    std::mutex lock;
    std::unique_ptr<midiout::Port> port;  // under `lock`
    bool pass = false;                    // under `lock`
};

// What the input does with each message: plays note-on velocities through the velocity table,
// records the events into the keyboard take, and sends them to the player stamped with its
// sample time plus the delay, or passes the message to the thru port when one is set.
class MidiCallback {
public:
    // `thru` may be null: no thru port.
    MidiCallback(Feed feed, std::shared_ptr<ThruPort> thru) : feed_(std::move(feed)), thru_(std::move(thru)) {}
    void operator()(std::span<const std::uint8_t> bytes);

private:
    Feed feed_;
    std::shared_ptr<ThruPort> thru_;
};

// An open MIDI input; dropping it closes the port (no callback runs after that).
class MidiInput {
public:
    explicit MidiInput(std::unique_ptr<platform::midi::Input> port);
    MidiInput(MidiInput&&) noexcept;
    MidiInput& operator=(MidiInput&&) noexcept;
    ~MidiInput();

private:
    std::unique_ptr<platform::midi::Input> port_;
};

// The names of the MIDI input ports, in the port library's order.
std::vector<std::string> midi_ports();

// Opens the first input port whose lower-cased name contains `text` lower-cased, with the
// callback over `feed` and `thru` (may be null); gives the open input and the port's name.
std::expected<std::pair<MidiInput, std::string>, std::string> connect_midi_thru(const Feed& feed, std::string_view text,
                                                                              std::shared_ptr<ThruPort> thru);
// The same without a thru port (the tool's play command).
std::expected<std::pair<MidiInput, std::string>, std::string> connect_midi(const Feed& feed, std::string_view text);
std::expected<std::pair<MidiInput, std::string>, std::string> connect_midi(const Player& player, std::string_view text);

}  // namespace korvane::player
