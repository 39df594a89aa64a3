#include <algorithm>
#include <cmath>

#include "korvane/live/app.hpp"

// The App's work once per frame. Every step looks at a cheap condition first and nothing here
// waits: results of other threads are polled, shared values are read or exchanged atomically.
namespace korvane::live {
namespace {

// The instant has come; a clock that went backwards means no time has passed.
bool due(Instant now, Instant at) { return now >= at; }

float decayed(float fresh, float old, float factor) {
    const float kept = old * factor;
    return std::isnan(kept) ? fresh : std::max(fresh, kept);
}

}  // namespace

void App::tick() {
    const Instant now = services_.now();

    // The keyboard plays on the lowest channel of the slot that takes the keys.
    std::size_t keys = edited_slot;
    if (!slot_on[keys]) {
        auto first = std::find(slot_on.begin(), slot_on.end(), true);
        if (first != slot_on.end()) keys = static_cast<std::size_t>(first - slot_on.begin());
    }
    const std::uint16_t mask = slot_mix[keys].channels;
    std::uint8_t channel = 0;
    if (mask != 0 && mask != 0xFFFF) {
        while (((mask >> channel) & 1u) == 0) ++channel;
    }
    keys_channel->store(channel, std::memory_order_relaxed);

    if (take_playing && take_playing->controls() && take_playing->controls()->done.load(std::memory_order_acquire)) {
        take_playing->controls()->stop.store(true, std::memory_order_release);
        take_playing.reset();
    }

    if (midi_out_on != thru_on) set_thru(midi_out_on);

    if (pedal_restore && due(now, pedal_restore->first)) {
        const auto held = pedal_restore->second;
        pedal_restore.reset();
        if (osc_in) osc_in->restore_pedals();
        for (std::uint8_t pedal = 0; pedal < 3; ++pedal) {
            if (held[pedal] >= 64) set_pedal(pedal, held[pedal], true);
        }
    }

    // A run of knob edits costs one build, a quarter second after the last.
    if (rebuild_at && due(now, *rebuild_at)) {
        rebuild_at.reset();
        start_build_slot(edited_slot);
    }

    if (!midi_out_on) midi_out_lost = false;

    collect_builds(now);
    collect_takes(false);

    if (player) {
        auto& stats = *player->stats();
        const auto [left, right] = stats.take_peaks();
        const float limiting = stats.take_window_limiting();
        meter[0] = decayed(left, meter[0], 0.85f);
        meter[1] = decayed(right, meter[1], 0.85f);
        shown_level = decayed(limiting, shown_level, 0.9f);

        const bool expired = now > meter_hold_at && now - meter_hold_at > std::chrono::nanoseconds(1'500'000'000);
        if (left > meter_hold[0] || right > meter_hold[1]) {
            if (expired) meter_hold = {0.0f, 0.0f};
            meter_hold = {std::max(left, meter_hold[0]), std::max(right, meter_hold[1])};
            meter_hold_at = now;
        } else if (expired) {
            meter_hold = {left, right};
            meter_hold_at = now;
        }
    }
}

}  // namespace korvane::live
