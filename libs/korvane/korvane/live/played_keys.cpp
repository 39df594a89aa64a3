#include <algorithm>
#include <bit>
#include <chrono>

#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane/live/sentence.hpp"
#include "korvane/midiout/port.hpp"
#include "korvane/text/lower.hpp"
#include "korvane/text/white_space.hpp"
#include "korvane_base/fatal.hpp"
#include "korvane_base/numeric.hpp"

// The screen's keyboard and pedal bar, and MIDI thru: what is played here goes to the engine,
// or, while MIDI out is on, to the thru port instead (channel 1). The thru lock is shared with
// the MIDI input's callback thread and held only to look at, send to, replace or close the port.
namespace korvane::live {
namespace {

using korvane_core::midi::EventKind;

// Control Change numbers of sustain, sostenuto and soft, by pedal index.
constexpr std::array<std::uint8_t, 3> PEDAL_CONTROLS{64, 66, 67};

EventKind pedal_event(std::uint8_t pedal, std::uint8_t value) {
    switch (pedal) {
        case 0: return EventKind::Sustain(value);
        case 1: return EventKind::Sostenuto(value);
        default: return EventKind::Soft(value);
    }
}

std::uint8_t velocity_byte(std::uint8_t v) { return std::clamp<std::uint8_t>(v, 1, 127); }

}  // namespace

std::uint8_t App::keys_channel_now() const {
    // The selected slot when it is on, else the first that is on, else the selected one; the
    // compared preset's place has no channels of its own and counts as no selection.
    std::optional<std::size_t> slot;
    if (edited_slot < SLOTS && slot_on[edited_slot]) {
        slot = edited_slot;
    } else if (auto first = std::find(slot_on.begin(), slot_on.end(), true); first != slot_on.end()) {
        slot = static_cast<std::size_t>(first - slot_on.begin());
    } else if (edited_slot < SLOTS) {
        slot = edited_slot;
    }
    if (!slot) return 0;
    const std::uint16_t mask = slot_mix[*slot].channels;
    if (mask == 0 || mask == 0xFFFF) return 0;
    return static_cast<std::uint8_t>(std::countr_zero(mask));
}

bool App::thru_send(const std::shared_ptr<player::ThruPort>& port, std::array<std::uint8_t, 3> bytes) {
    if (!port) return false;
    std::lock_guard guard(port->lock);
    if (!port->port) return false;
    port->port->send_raw(bytes);
    return true;
}

void App::hold_key_at(bool down, std::uint8_t key, std::uint8_t velocity) {
    if (!player) return;
    const auto feed = player->feed();
    if (down) {
        velocity = velocity_byte(velocity);
        if (feed.velocities->curve_on()) velocity = velocity_byte(feed.velocities->map_note_on(velocity));
    }
    const auto stamp = [&] { return korvane_base::add_saturating(feed.clock->now(), feed.delay); };

    const std::uint64_t t = stamp();
    if (key_held) feed.key_take->played(t, EventKind::NoteOff(held_key));
    if (down) feed.key_take->played(t, EventKind::NoteOn(key, velocity));

    bool thru = false;
    if (thru_port) {
        std::lock_guard guard(thru_port->lock);
        thru = thru_port->port != nullptr;
    }
    const bool was_held = std::exchange(key_held, false);
    if (thru) {
        // The instrument on the port sounds it; its pass flag only concerns the MIDI input.
        if (was_held) thru_send(thru_port, {0x80, held_key, 0});
        if (down) {
            thru_send(thru_port, {0x90, key, velocity});
            key_held = true;
            held_key = key;
        }
        return;
    }

    const std::uint64_t now = stamp();
    const std::uint8_t channel = keys_channel_now();
    if (was_held) {
        feed.events.send({now, channel, EventKind::NoteOff(held_key)});
        released_keys.emplace_back(held_key, now);
    }
    if (down) {
        std::erase_if(released_keys, [key](const auto& released) { return released.first == key; });
        feed.events.send({now, channel, EventKind::NoteOn(key, velocity)});
        key_held = true;
        held_key = key;
    }
}

void App::set_pedal(std::uint8_t pedal, std::uint8_t value, bool force) {
    if (pedal > 2) korvane_base::fatal(fmt::format("pedal index {} (0 to 2)", pedal));
    if (!force && value == pedals[pedal]) return;
    pedals[pedal] = value;
    if (!player) return;
    const auto feed = player->feed();
    const EventKind kind = pedal_event(pedal, value);
    feed.key_take->played(korvane_base::add_saturating(feed.clock->now(), feed.delay), kind);
    if (thru_send(thru_port, {0xB0, PEDAL_CONTROLS[pedal], std::min<std::uint8_t>(value, 127)})) return;
    const std::uint64_t t = korvane_base::add_saturating(feed.clock->now(), feed.delay);
    for (std::uint8_t channel = 0; channel < 16; ++channel) feed.events.send({t, channel, kind});
}

bool App::keyboard_loops() const {
    const std::string out = text::lower(text::trim_white(midi_out_name));
    if (out.empty()) return false;
    const std::string in = midi_in ? text::lower(text::trim_white(midi_in->second)) : std::string{};
    return out == in;
}

void App::set_thru(bool on) {
    thru_on = on;
    if (player) player->panic();
    if (!on) {
        pedal_restore.emplace(services_.now() + std::chrono::milliseconds(60), pedals);
        pedals = {0, 0, 0};
    }
    const bool loops = keyboard_loops();
    if (!thru_port) thru_port = std::make_shared<player::ThruPort>();
    std::lock_guard guard(thru_port->lock);
    if (auto old = std::move(thru_port->port)) {
        // OSC input keeps its own pedals and notes on that port; otherwise nothing may hang.
        if (!osc_in) {
            for (std::uint8_t channel = 0; channel < 16; ++channel) {
                old->send_raw(std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(0xB0 | channel), 64, 0});
                old->send_raw(std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(0xB0 | channel), 123, 0});
            }
        }
    }
    if (!on) return;
    auto opened = midiout::connect(midi_out_name);
    if (!opened) {
        status = fmt::format("{} Your keyboard can't play there too: {}.", status, without_stops(opened.error()));
        return;
    }
    thru_port->port = std::move(opened->first);
    thru_port->pass = !loops;
    if (loops) {
        status += " The screen's keyboard plays there too; what comes in on MIDI in isn't sent back out to the same "
                  "port, where it would go round and round.";
    }
}

}  // namespace korvane::live
