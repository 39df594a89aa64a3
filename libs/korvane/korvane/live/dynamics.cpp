#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "korvane/live/app.hpp"

// The dynamics target (6 to 60 dB between the softest and the hardest strike, or 0 for each
// sound's own range) and the own range of the current sound, which a watcher thread reports
// once editing has come to rest.
namespace korvane::live {
namespace {

// Whole dB, halves away from zero, as every text here shows them.
std::string whole_db(double value) { return fmt::format("{:.0f}", std::round(value)); }

}  // namespace

std::optional<double> App::own_range_db() const {
    if (own_range && own_range->first == sound) return own_range->second;
    return std::nullopt;
}

void App::step_dynamics(bool up) {
    auto own = own_range_db();
    if (!own) {
        // Without an answer for this sound yet, the sound's own knob is the answer.
        own_range.emplace(sound, sound.get("dynamic_range"));
        own = own_range->second;
    }
    const double own_whole = std::round(*own);
    const double from = dynamics > 0 ? dynamics : own_whole;
    const double stepped = std::clamp(from + (up ? 1.0 : -1.0), 6.0, 60.0);
    dynamics = stepped == own_whole ? 0.0 : stepped;
    engine_spec.dynamics = dynamics;
    if (settings_path) keep("dynamics", fmt::format("{}", dynamics));
    for (std::size_t s = 0; s < SLOTS; ++s) {
        if (slot_on[s]) start_build_slot(s);
    }
    if (compare) start_build_slot(COMPARE_PLACE);
    status = fmt::format("Dynamic range: {}.", dynamics_said());
}

std::string App::dynamics_said() const {
    const auto own = own_range_db();
    if (own && dynamics > 0) return fmt::format("{} dB (the sound's own {})", whole_db(dynamics), whole_db(*own));
    if (own) return fmt::format("the sound's own, {} dB", whole_db(*own));
    if (dynamics > 0) return fmt::format("{} dB", whole_db(dynamics));
    return "the sound's own";
}

void App::watch_own_range(korvane_core::params::Params copy,
                          chan::OneSender<std::pair<korvane_core::params::Params, double>> tx) {
    const double range = copy.get("dynamic_range");
    tx.send(std::pair{std::move(copy), range});
}

void App::own_range_step() {
    if (own_range_rx) {
        auto polled = own_range_rx->try_receive();
        if (std::holds_alternative<chan::Waiting>(polled)) return;
        if (auto* answer = std::get_if<std::pair<korvane_core::params::Params, double>>(&polled)) {
            own_range = std::move(*answer);
        }
        own_range_rx.reset();
    }
    if (!slot_builds.empty() || rebuild_at || own_range_db()) return;
    auto [tx, rx] = chan::oneshot<std::pair<korvane_core::params::Params, double>>();
    own_range_rx = std::move(rx);
    start_worker([copy = sound, tx = std::move(tx)]() mutable { watch_own_range(std::move(copy), std::move(tx)); });
}

}  // namespace korvane::live
