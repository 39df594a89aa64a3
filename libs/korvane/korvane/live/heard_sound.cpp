/*
 * Rebuilds the heard sound as a separate mixer and renders events through it. A caller gets the
 * mixer from heard_mix, can reshape the velocities of its events with shape_velocities, and then
 * hands mixer and events to render_heard, which returns the packaged take. No state is kept here
 * between calls.
 */
#include "korvane/live/heard_sound.hpp"

#include <algorithm>
#include <cmath>

#include "korvane_base/numeric.hpp"
#include "korvane_core/stream/offline.hpp"

namespace korvane::live {

using korvane_core::midi::EventKind;

std::expected<std::unique_ptr<korvane_core::stream::layers::LayerMix>, std::string> heard_mix(
    const HeardLayers& heard, const EngineSpec& spec, double rate, const BuildEngine& build) {
    auto mix = std::make_unique<korvane_core::stream::layers::LayerMix>(rate);
    for (const auto& layer : heard.layers) {
        auto engine = build(spec, layer.sound, rate);
        // The first engine that cannot be built ends the work: its error text goes to the caller,
        // and the partly filled mixer is destroyed with its unique_ptr.
        if (!engine) return std::unexpected(std::move(engine.error()));
        mix->set(layer.slot, std::move(*engine), layer.mix);
    }
    mix->share_room(heard.share, heard.room);
    if (heard.room_added) mix->set_muted(heard.room, true);
    return mix;
}

void shape_velocities(std::span<korvane_core::midi::Event> events, const touch::Touch& curve) {
    if (!curve.all_notes) return;
    auto clamp_byte = [](std::uint8_t v) { return static_cast<double>(std::clamp<std::uint8_t>(v, 1, 127)); };
    const double soft = clamp_byte(curve.softest);
    const double loud = clamp_byte(curve.loudest);
    for (auto& e : events) {
        // In MIDI a note-on with velocity 0 means note-off, so it must stay 0; raising it would
        // leave the note sounding.
        if (e.kind.tag() != EventKind::Tag::NoteOn || e.kind.velocity() == 0) continue;
        // Velocities 1 to 127 become 0 to 1: 64 gives 63 / 126 = 0.5. If the curve returns 0.5 for
        // that, softest 1 and loudest 101 give 0.5 * 100 + 1 = 51.
        const double x = (static_cast<double>(std::min<std::uint8_t>(e.kind.velocity(), 127)) - 1.0) / 126.0;
        const double shaped = std::round(curve.curve(x) * (loud - soft) + soft);
        const auto velocity = static_cast<std::uint8_t>(std::clamp(shaped, 1.0, 127.0));
        e.kind = EventKind::NoteOn(e.kind.key(), velocity);
    }
}

korvane_core::render::Rendered render_heard(korvane_core::stream::layers::LayerMix& mix,
                                            std::span<const korvane_core::midi::Event> events, double rate, double tail,
                                            const std::function<bool(double)>& progress, std::size_t room) {
    auto [left, right] = korvane_core::stream::render_offline_watched(mix, events, rate, tail, progress, room);
    std::uint64_t notes = 0;
    double last = 0.0;
    for (const auto& e : events) {
        if (e.kind.tag() == EventKind::Tag::NoteOn) ++notes;
        last = korvane_base::nan_max(last, e.time);
    }
    return korvane_core::stream::package(std::move(left), std::move(right), last, notes,
                                         korvane_base::saturating_cast<std::uint32_t>(rate));
}

}  // namespace korvane::live
