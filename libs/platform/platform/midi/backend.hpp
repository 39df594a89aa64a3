#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// MIDI ports of the system: the ALSA sequencer through RtMidi, or a stand-in installed by tests.
// The live player's MIDI input, the thru port, the take player, the MIDI output follower and the
// OSC routing reach ports only through here. Listing and opening allocate and may block; they
// run on the application's or the tool's thread. An input's callback runs on the backend's own
// thread, one message at a time.
namespace platform::midi {

// Receives the bytes of one incoming message (the port's time stamp is not used).
using InputCallback = std::function<void(std::span<const std::uint8_t>)>;

// An open input port; dropping it closes the port, after which the callback is not called again.
class Input {
public:
    virtual ~Input() = default;
};

// An open output port; dropping it closes the port.
class Output {
public:
    virtual ~Output() = default;
    // Sends one message: 1 to 3 bytes, or a system-exclusive message (starting with 0xF0).
    // Other lengths and any failure are dropped silently.
    virtual void send(std::span<const std::uint8_t> bytes) noexcept = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Port names in the backend's order; empty when there are none or no sequencer.
    virtual std::vector<std::string> input_ports() = 0;
    virtual std::vector<std::string> output_ports() = 0;
    // Opens the port at `index` of the latest listing; the error is the backend's description.
    virtual std::expected<std::unique_ptr<Input>, std::string> open_input(std::size_t index, InputCallback callback) = 0;
    virtual std::expected<std::unique_ptr<Output>, std::string> open_output(std::size_t index) = 0;
};

// The process's backend: RtMidi on the ALSA sequencer unless a test installed another.
std::shared_ptr<Backend> backend();
// Replaces the process's backend (tests); ports already open stay with the backend that opened
// them.
void install(std::shared_ptr<Backend> replacement);

}  // namespace platform::midi
