/*
 * Reworks the measured partials of a note in place, first evening out their irregularities, then
 * laying the seeded voice's curves over them. The evening reads a snapshot taken at its start and
 * writes to w.measured, so no partial sees a neighbour already moved. Entries without a
 * measurement stay empty throughout. Entry i of w.measured describes entry i of w.excitation,
 * which must therefore be at least as long.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "piano_engine/model/note_work.hpp"

namespace piano_engine::model::note {
namespace {

using voicing::Measured;

// Neighbour weights at offsets -2 .. 2.
constexpr std::array<double, 5> NEIGHBOUR_WEIGHT{1, 2, 3, 2, 1};
constexpr double FIT_RANGE_DB = 40;

// The four evened values of a measured partial: levels as they are, rates on a log scale.
constexpr std::size_t QUANTITIES = 4;

// The floor keeps the logarithm finite when a rate or ratio is zero.
double read(const Measured& m, std::size_t q) noexcept {
    switch (q) {
        case 0: return m.amp_db;
        case 1: return std::log(std::max(m.sigma_after, 1e-9));
        case 2: return std::log(std::max(m.prompt_ratio, 1e-9));
        default: return m.after_db;
    }
}

// Undoes read, so averages taken between the two are geometric for the rates: 1 and 4 with equal
// weights give 2.
void write(Measured& m, std::size_t q, double value) noexcept {
    switch (q) {
        case 0: m.amp_db = value; break;
        case 1: m.sigma_after = std::exp(value); break;
        case 2: m.prompt_ratio = std::exp(value); break;
        default: m.after_db = value; break;
    }
}

// Each partial's distance from the straight line through the upper partials (over octaves above
// the fundamental) is evened toward its neighbours' distances; the fundamental stays put.
void even_along_the_slope(Work& w, std::span<const std::optional<Measured>> before, double amount) {
    const std::size_t n = before.size();
    std::vector<double>& x = w.s.slope_x;
    x.assign(n, 0.0);
    double peak = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = std::log2(std::max(1.0, w.excitation[i].frequency / w.f0));
        if (before[i]) peak = std::max(peak, before[i]->amp_db);
    }
    std::vector<char>& fitted = w.s.fitted;
    fitted.assign(n, 0);
    // Partials more than 40 dB under the loudest measured one neither shape the line nor get moved
    // by it.
    for (std::size_t i = 0; i < n; ++i) fitted[i] = before[i] && before[i]->amp_db >= peak - FIT_RANGE_DB;

    std::vector<std::optional<double>>& residual = w.s.residual;
    residual.assign(n, std::nullopt);
    for (std::size_t q = 0; q < QUANTITIES; ++q) {
        double sx = 0, sy = 0;
        std::size_t count = 0;
        for (std::size_t i = 1; i < n; ++i) {
            if (!fitted[i]) continue;
            sx += x[i];
            sy += read(*before[i], q);
            ++count;
        }
        const double mx = sx / static_cast<double>(std::max<std::size_t>(count, 1));
        const double my = sy / static_cast<double>(std::max<std::size_t>(count, 1));
        double sxy = 0, sxx = 0;
        for (std::size_t i = 1; i < n; ++i) {
            if (!fitted[i]) continue;
            sxy += (x[i] - mx) * (read(*before[i], q) - my);
            sxx += (x[i] - mx) * (x[i] - mx);
        }
        // A line through two points would leave both at distance zero and nothing to even, so with
        // fewer than three the line is flat at their mean.
        const double slope = count >= 3 && sxx > 1e-9 ? sxy / sxx : 0.0;

        // The list is shared by the four quantities, so the last one's distances must go first.
        // The fundamental enters as a neighbour lying exactly on the line.
        for (std::size_t i = 0; i < n; ++i) residual[i].reset();
        if (n > 0 && fitted[0]) residual[0] = 0.0;
        for (std::size_t i = 1; i < n; ++i)
            if (fitted[i]) residual[i] = read(*before[i], q) - (my + slope * (x[i] - mx));

        for (std::size_t i = 1; i < n; ++i) {
            if (!before[i] || !residual[i]) continue;
            double sum = 0, weights = 0;
            for (std::size_t o = 0; o < NEIGHBOUR_WEIGHT.size(); ++o) {
                // The index is unsigned: the first test must come before the subtraction, or it
                // would wrap below zero.
                if (i + o < 2 || i + o - 2 >= n) continue;
                const auto& r = residual[i + o - 2];
                if (!r) continue;
                sum += NEIGHBOUR_WEIGHT[o] * *r;
                weights += NEIGHBOUR_WEIGHT[o];
            }
            // The partial's own distance is in the sum, so weights is at least 3. With a distance
            // of 3 dB among four neighbours at 0, the mean is 9 / 9 = 1, and a full amount moves
            // the level by -2 dB.
            write(*w.measured[i], q, read(*before[i], q) + amount * (sum / weights - *residual[i]));
        }
    }
}

// Each partial's values toward its neighbours' weighted mean; the far neighbours of the lowest
// partials count only on notes with many partials.
void even_toward_neighbours(Work& w, std::span<const std::optional<Measured>> before, double amount) {
    const std::size_t n = before.size();
    // 0 up to 12 partials, 0.5 at 18, 1 from 24 up.
    const double c = std::clamp((static_cast<double>(w.excitation.size()) - 12.0) / 12.0, 0.0, 1.0);
    for (std::size_t i = 0; i < n; ++i) {
        if (!before[i]) continue;
        for (std::size_t q = 0; q < QUANTITIES; ++q) {
            double sum = 0, weights = 0;
            for (std::size_t o = 0; o < NEIGHBOUR_WEIGHT.size(); ++o) {
                if (i + o < 2 || i + o - 2 >= n) continue;
                const std::size_t j = i + o - 2;
                const std::size_t distance = o >= 2 ? o - 2 : 2 - o;
                // A neighbour farther away than the partial's own distance from the bottom has no
                // counterpart below, so c scales it. At c = 0 the fundamental averages only itself
                // and stays put.
                const double weight = NEIGHBOUR_WEIGHT[o] * (distance > std::min<std::size_t>(i, 2) ? c : 1.0);
                if (weight == 0 || !before[j]) continue;
                sum += weight * read(*before[j], q);
                weights += weight;
            }
            const double v = read(*before[i], q);
            write(*w.measured[i], q, v + amount * (sum / weights - v));
        }
    }
}

// The bell closes the gap between the knob and full evening: purity 0.4 with bell 0.5 gives 0.4 +
// 0.6 * 0.5 = 0.7.
void purity(Work& w) {
    const double p = w.knob("purity");
    const double amount = p + (1.0 - p) * std::min(w.bell, 1.0);
    if (amount <= 0 || w.measured.empty()) return;
    // Every value is read as it stood when the stage began.
    w.s.measured_before.assign(w.measured.begin(), w.measured.end());
    const std::vector<std::optional<Measured>>& before = w.s.measured_before;
    if (w.knob("purity_model") >= 0.5) {
        even_along_the_slope(w, before, amount);
    } else {
        even_toward_neighbours(w, before, amount);
    }
}

// The seeded character's smooth curves over the spectrum and the keyboard.
void character_curves(Work& w) {
    const voice::Voice& voice = w.model.voice;
    const double R = voice.strength;
    if (R == 0 || w.measured.empty()) return;
    const double key = static_cast<double>(w.k) / 87.0;
    for (std::size_t i = 0; i < w.measured.size(); ++i) {
        if (!w.measured[i]) continue;
        const double n = static_cast<double>(i + 1);
        // Octaves above 27.5 Hz, never negative: 440 Hz gives 4.
        const double u = std::log2(std::max(w.excitation[i].frequency / 27.5, 1.0));
        const double odd_even = (i % 2 == 0) ? 0.5 : -0.5;
        double level = 0, decay = 0, late = 0;
        for (const voice::Entry& e : voice.entries) {
            const auto& [L, D, T, K, E] = e.curves;
            // log2(n) is 0 for the fundamental, so K tilts the spectrum around it.
            level += e.weight * (std::log2(n) * K.at(key) + 4.0 * L.at(u) + 2.5 * odd_even * E.at(key));
            decay += e.weight * 0.5 * D.at(u);
            late += e.weight * 3.5 * T.at(u);
        }
        Measured& m = *w.measured[i];
        m.amp_db += std::clamp(R * level, -120.0, 120.0);
        // A positive sum slows the decay, 1 halving the rate. The prompt ratio is untouched, so
        // the prompt rate, their product, scales along.
        m.sigma_after /= std::exp2(std::clamp(R * decay, -6.0, 6.0));
        m.after_db += std::clamp(R * late, -96.0, 96.0);
    }
}

}  // namespace

// The evening has to come first, or it would smooth away the odd-even contrast that the curves
// add.
void even_and_colour(Work& w) {
    purity(w);
    character_curves(w);
}

}  // namespace piano_engine::model::note
