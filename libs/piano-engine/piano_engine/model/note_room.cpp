#include "piano_engine/model/note_room.hpp"

#include <algorithm>
#include <cmath>

#include "piano_engine/model/note_scratch.hpp"
#include "piano_engine/model/note_work.hpp"
#include "piano_engine/ping/ping.hpp"
#include "piano_engine/residual/residual.hpp"

namespace piano_engine::model {
namespace {

// The clang's sums reach the first string's 20th partial (note_strike_partials.cpp).
constexpr std::size_t PHANTOM_REACH = 20;
// The lowest partial number the ping rings.
constexpr std::size_t PING_FROM = 5;

// Partials n = 1, 2, ... (at most `most`) whose frequency n f0 sqrt(1 + B n^2) lies at or below
// `ceiling`, counted as the note's stages count them: up to the first one above it.
std::size_t below(double f0, double B, double ceiling, std::size_t most, double tuning = 1.0) noexcept {
    std::size_t n = 0;
    while (n < most) {
        const double nn = static_cast<double>(n + 1);
        if (tuning * (nn * f0 * std::sqrt(1.0 + B * nn * nn)) > ceiling) break;
        ++n;
    }
    return n;
}

// The records of one strike of key index k on inharmonicity B.
std::size_t records(const Model& m, const NoteLimits& limits, std::size_t k, double B) noexcept {
    const std::size_t P = limits.partials;
    const double f0 = m.fundamental(k);
    const double ceiling = std::min(0.45 * m.rate, 20000.0);
    const std::size_t N = below(f0, B, ceiling, P);
    // Each string a strike sounds gives a record per partial, two (prompt and late) in detail.
    const std::size_t strings = std::min(m.pluck ? std::size_t{2} : strings_of(k), limits.strings);
    std::size_t total = strings * N * (limits.detailed ? 2 : 1);
    // The clang: every sum of two of the first string's partials up to the 20th, below middle C.
    if (limits.detailed && k < 60 && m.of_key(k, "phantom") > 0) {
        const std::size_t reach = std::min({P, PHANTOM_REACH, N});
        total += reach == 0 ? 0 : 2 * reach - 1;
    }
    if (m.of_key(k, "transient") > 0) total += N;
    // The ping: the partials from the 5th up in each measured band, at the first string's tuning.
    if (const ping::Ping* table = ping::Ping::grand(); table && m.of_key(k, "ping") > 0 && P >= PING_FROM) {
        const double tuning = std::exp2(m.unison.at(k).at(0) / 1200.0);
        const std::size_t top = below(f0, B, ceiling, P, tuning);
        const auto note = static_cast<std::uint8_t>(k + 21);
        for (std::size_t b = 0; b < table->bands.size(); ++b) {
            if (!table->may_ring(note, b)) continue;
            const auto [lower, upper] = table->bands[b];
            for (std::size_t h = PING_FROM; h <= top; ++h) {
                const double hh = static_cast<double>(h);
                const double f = tuning * (hh * f0 * std::sqrt(1.0 + B * hh * hh));
                total += lower <= f && f < upper ? 1 : 0;
            }
        }
    }
    if (m.pluck && m.pluck->voicing()) total += note::body_modes(*m.pluck->voicing());
    return total;
}

}  // namespace

std::size_t most_partials_of_key(const Model& m, const NoteLimits& limits, std::size_t key) noexcept {
    if (!m.pluck) return records(m, limits, key, m.inharmonicity_of(key));
    // A plucked strike sounds on any string that reaches its note (the lowest fret of the free
    // ones, which the busy strings make any of them), or, where none reaches, on the first
    // string's open one below them all or the last string's highest fret above.
    const pluck::PluckSetup& p = *m.pluck;
    const auto& open = p.open_notes();
    const auto& stiffness = p.stiffness();
    const auto note = static_cast<std::uint8_t>(key + 21);
    const auto on = [&](std::size_t string, std::uint8_t fret) {
        const double stretch = std::exp2(static_cast<double>(fret) / 12.0);
        const double B = (string < stiffness.size() ? stiffness[string] : 1e-4) * (stretch * stretch);
        return records(m, limits, key, B);
    };
    std::size_t most = 0;
    bool reached = false;
    for (std::size_t s = 0; s < open.size(); ++s) {
        if (open[s] > note || note - open[s] > pluck::PluckSetup::HIGHEST_FRET) continue;
        reached = true;
        most = std::max(most, on(s, static_cast<std::uint8_t>(note - open[s])));
    }
    if (!reached) most = note < open.front() ? on(0, 0) : on(open.size() - 1, pluck::PluckSetup::HIGHEST_FRET);
    return most;
}

std::size_t most_partials(const Model& m, const NoteLimits& limits) noexcept {
    std::size_t most = 0;
    for (std::size_t k = 0; k < KEYS; ++k) most = std::max(most, most_partials_of_key(m, limits, k));
    return std::min(most, NoteScratch::most_partials(limits));
}

double longest_pick_tap(const Model& m) noexcept {
    // Only the measured nylon and steel guitars' pick is a tap (note_residual.cpp).
    if (!m.pluck || !m.pluck->voicing()) return 0;
    const std::string_view guitar = *m.pluck->voicing();
    if ((guitar != "nylon" && guitar != "steel") || !residual::Residual::guitar(guitar)) return 0;
    double tau = 0;
    for (std::size_t k = 0; k < KEYS; ++k) tau = std::max(tau, m.of_key(k, "pick_tau") / 1000.0);
    return tau;
}

std::size_t most_rendered_residual(const Model& m) noexcept {
    const double tau = longest_pick_tap(m);
    return tau > 0 ? residual::tap_length(m.rate, tau) : 0;
}

}  // namespace piano_engine::model
