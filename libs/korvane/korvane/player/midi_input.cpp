/*
 * Turns raw MIDI bytes into timed events and opens the ports they come from. The connect functions
 * find a port by name and give it a MidiCallback, which maps the velocity, stamps the time and
 * then either serves the thru port or sends to the player. Both routes record into the keyboard
 * take, but an open thru port keeps the events from the player.
 */
#include "korvane/player/midi_input.hpp"

#include <array>

#include <fmt/format.h>

#include "korvane/player/parse_midi.hpp"
#include "korvane_base/numeric.hpp"
#include "platform/midi/backend.hpp"

namespace korvane::player {

void MidiCallback::operator()(std::span<const std::uint8_t> bytes) {
    // Every later step, the thru port included, sees the velocity actually played.
    std::array<std::uint8_t, 3> mapped{};
    // A note-on with velocity 0 means note-off in MIDI, so it skips the table and stays a release.
    // The array is declared outside this block because bytes points into it until the call ends.
    if (bytes.size() == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] > 0) {
        mapped = {bytes[0], bytes[1], feed_.velocities->map_note_on(bytes[2])};
        bytes = mapped;
    }
    if (thru_) {
        // Held through the send, so the port cannot be swapped or closed midway by another holder
        // of the lock.
        std::unique_lock lock(thru_->lock);
        if (thru_->port) {
            if (thru_->pass) {
                const std::uint64_t t = korvane_base::add_saturating(feed_.clock->now(), feed_.delay);
                for (const auto& kind : parse_midi(bytes)) feed_.key_take->played(t, kind);
                thru_->port->send_raw(bytes);
            }
            // With the pass flag clear the instrument on the thru port sounds by itself.
            return;
        }
    }
    const std::uint64_t t = korvane_base::add_saturating(feed_.clock->now(), feed_.delay);
    // The low four bits of the status byte are the channel: 0x93 gives 3.
    const auto channel = static_cast<std::uint8_t>(bytes.empty() ? 0 : bytes[0] & 0x0F);
    for (const auto& kind : parse_midi(bytes)) {
        feed_.key_take->played(t, kind);
        feed_.events.send({t, channel, kind});
    }
}

MidiInput::MidiInput(std::unique_ptr<platform::midi::Input> port) : port_(std::move(port)) {}
MidiInput::MidiInput(MidiInput&&) noexcept = default;
MidiInput& MidiInput::operator=(MidiInput&&) noexcept = default;
MidiInput::~MidiInput() = default;

std::vector<std::string> midi_ports() { return platform::midi::backend()->input_ports(); }

std::expected<std::pair<MidiInput, std::string>, std::string> connect_midi_thru(const Feed& feed, std::string_view text,
                                                                              std::shared_ptr<ThruPort> thru) {
    const auto backend = platform::midi::backend();
    const auto names = backend->input_ports();
    // The index counts into this list of names and is used again to open the port and to report
    // its name.
    const auto index = midiout::first_matching(names, text);
    if (!index) return std::unexpected(fmt::format("no MIDI input matching '{}'", text));
    auto port = backend->open_input(*index, MidiCallback(feed, std::move(thru)));
    if (!port) return std::unexpected(fmt::format("cannot open MIDI input '{}': {}", names[*index], port.error()));
    return std::pair<MidiInput, std::string>{MidiInput(std::move(*port)), names[*index]};
}

std::expected<std::pair<MidiInput, std::string>, std::string> connect_midi(const Feed& feed, std::string_view text) {
    // With a null thru port the callback skips that branch and sends every parsed event to the
    // player.
    return connect_midi_thru(feed, text, nullptr);
}

std::expected<std::pair<MidiInput, std::string>, std::string> connect_midi(const Player& player, std::string_view text) {
    return connect_midi(player.feed(), text);
}

}  // namespace korvane::player
