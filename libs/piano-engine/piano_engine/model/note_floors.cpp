#include <algorithm>
#include <array>
#include <cmath>

#include "piano_engine/model/note_work.hpp"

namespace piano_engine::model::note {
namespace {

using voicing::Measured;

constexpr std::size_t REACH = 3;  // neighbours on each side

// The upper median of the present neighbours' values within three places, NaN ones left out;
// nothing with fewer than two.
std::optional<double> neighbour_median(std::span<const std::optional<double>> values, std::size_t i) noexcept {
    std::array<double, 2 * REACH> gathered{};
    std::size_t count = 0;
    const std::size_t lo = i >= REACH ? i - REACH : 0;
    const std::size_t hi = std::min(values.size() - 1, i + REACH);
    for (std::size_t j = lo; j <= hi; ++j)
        if (j != i && values[j] && !std::isnan(*values[j])) gathered[count++] = *values[j];
    if (count < 2) return std::nullopt;
    // At most six values: an insertion sort.
    for (std::size_t a = 1; a < count; ++a)
        for (std::size_t b = a; b > 0 && gathered[b] < gathered[b - 1]; --b) std::swap(gathered[b], gathered[b - 1]);
    return gathered[count / 2];
}

// Raises a late rate to `floor`, keeping the prompt rate when the prompt model asks for it.
void raise_late(Measured& m, double floor, bool keep_prompt) noexcept {
    if (!(floor > m.sigma_after)) return;
    if (keep_prompt) m.prompt_ratio = std::max(1.0, m.sigma_after * m.prompt_ratio / floor);
    m.sigma_after = floor;
}

}  // namespace

void decay_floors(std::span<std::optional<Measured>> measured, std::span<const double> rule_floor, double prompt_model) {
    std::vector<std::optional<double>> side;
    decay_floors(measured, rule_floor, prompt_model, side);
}

void decay_floors(std::span<std::optional<Measured>> measured, std::span<const double> rule_floor, double prompt_model,
                  std::vector<std::optional<double>>& side) {
    if (measured.empty()) return;
    const bool keep_prompt = prompt_model >= 0.5;
    for (std::size_t i = 0; i < measured.size() && i < rule_floor.size(); ++i)
        if (measured[i]) raise_late(*measured[i], rule_floor[i], keep_prompt);

    // Every median of a step is taken from the values as they stood at its start.
    side.assign(measured.size(), std::nullopt);
    for (std::size_t i = 0; i < measured.size(); ++i)
        if (measured[i]) side[i] = measured[i]->sigma_after;
    for (std::size_t i = 0; i < measured.size(); ++i) {
        if (!measured[i]) continue;
        if (const auto m = neighbour_median(side, i)) raise_late(*measured[i], 0.5 * *m, keep_prompt);
    }
    if (!keep_prompt) return;

    for (std::size_t i = 0; i < measured.size(); ++i)
        side[i] = measured[i] ? std::optional<double>(measured[i]->sigma_after * measured[i]->prompt_ratio) : std::nullopt;
    for (std::size_t i = 0; i < measured.size(); ++i) {
        if (!measured[i]) continue;
        const auto m = neighbour_median(side, i);
        if (!m) continue;
        Measured& p = *measured[i];
        const double q = std::clamp(p.sigma_after * p.prompt_ratio, 0.5 * *m, 2.0 * *m);
        p.prompt_ratio = std::max(1.0, q / p.sigma_after);
    }
}

void decay_floors(Work& w) {
    const std::size_t n = std::min(w.measured.size(), w.excitation.size());
    std::vector<double>& floors = w.s.floors;
    floors.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double f = w.excitation[i].frequency;
        const double loss = w.f_c > 0 ? w.b * f * f / (1.0 + (f / w.f_c) * (f / w.f_c)) : w.b * f * f;
        floors[i] = (w.a + loss) * w.S / 3.0;
    }
    decay_floors(w.measured, floors, w.knob("prompt_model"), w.s.side);
}

}  // namespace piano_engine::model::note
