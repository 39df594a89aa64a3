#include <algorithm>
#include <chrono>
#include <cmath>

#include "korvane/live/app.hpp"
#include "korvane/live/knob_text.hpp"
#include "korvane_base/splitmix.hpp"
#include "korvane_core/params/table.hpp"

// The undo stack of the edited sound, and the variation that moves the sound's own knobs by
// chance around a starting sound.
namespace korvane::live {

void App::push_undo() {
    // After an ordinary edit Undo no longer brings back the slots a layered preset replaced.
    layout.reset();
    if (undo.size() >= UNDO_DEPTH) undo.erase(undo.begin(), undo.begin() + static_cast<std::ptrdiff_t>(undo.size() - UNDO_DEPTH + 1));
    undo.push_back(sound);
}

void App::roll(std::span<const double> start, double spread, double limit) {
    const std::uint64_t ns = services_.wall_ns ? services_.wall_ns() : services_.seed;
    korvane_base::SplitMix64 draw(ns ^ 0x9E3779B97F4A7C15ULL);
    for (const std::string_view name : sound_knobs()) {
        // Four uniforms in draw order, summed in the order that gives this program's sounds.
        const double u1 = draw.uniform();
        const double u2 = draw.uniform();
        const double u3 = draw.uniform();
        const double u4 = draw.uniform();
        const double g = (((u4 + u3) + u1) + u2) * 1.732 - 3.464;
        const double d = std::clamp(g * spread, -std::abs(limit), std::abs(limit));
        const auto index = korvane_core::params::Params::index(name);
        if (!index || *index >= start.size()) continue;
        const auto& row = korvane_core::params::spec(*index);
        const double b = start[*index];
        // Knobs spanning a wide ratio (frequencies, times) move by a factor, the rest by a share.
        double v = (row.min > 0 && row.max / row.min >= 8) ? b * std::pow(row.max / row.min, d)
                                                          : b + d * (row.max - row.min);
        v = std::clamp(v, std::min(row.min, b), std::max(row.max, b));
        (void)sound.set(row.name, v);
    }
    rebuild_at = services_.now() + std::chrono::milliseconds(100);
}

}  // namespace korvane::live
