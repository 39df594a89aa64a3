#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// MIDI output ports: listing, opening by a part of the name, and sending raw bytes. The thru
// port, the take player, the MIDI output follower and the OSC routing hold such ports. Opening
// runs on the application's or the tool's thread; `send_raw` on whichever thread holds the port
// (a port shared by threads is guarded by its holder's lock, not by itself).
namespace korvane::midiout {

class Port {
public:
    virtual ~Port() = default;
    // Sends one message: 1 to 3 bytes, or a system-exclusive message starting with 0xF0. An
    // empty message, other lengths and any failure of the device are dropped silently.
    virtual void send_raw(std::span<const std::uint8_t> bytes) = 0;
};

// The names of the output ports, in the port library's order.
std::vector<std::string> ports();

// Opens the output port that `text` names (`matching_output`); gives the port and its full
// name.
std::expected<std::pair<std::unique_ptr<Port>, std::string>, std::string> connect(std::string_view text);

// The index of the output port of `names` that `text` names, both taken in lower case: the first
// whose name equals it, else the first whose name contains it, so that "synth a" opens "Synth A"
// even after "Synth A 2". The one rule for outputs, wherever a command or the player picks one.
std::optional<std::size_t> matching_output(const std::vector<std::string>& names, std::string_view text);

// The index of the first of `names` whose lower-cased form contains `text` lower-cased: how
// MIDI inputs are picked.
std::optional<std::size_t> first_matching(const std::vector<std::string>& names, std::string_view text);

}  // namespace korvane::midiout
