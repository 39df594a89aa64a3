#include "piano_engine/sympathetic/string_table.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace piano_engine::sympathetic {
namespace {

struct Point {
    double key;
    double value;
};

// The segment of `points` that holds key k: the last one whose end lies at or above k, so a
// point's own key falls into the segment that ends there.
template <std::size_t N>
std::pair<Point, Point> segment_of(const std::array<Point, N>& points, double k) noexcept {
    for (std::size_t i = 1; i + 1 < N; ++i)
        if (k < points[i].key + 1) return {points[i - 1], points[i]};
    return {points[N - 2], points[N - 1]};
}

// 60 dB of amplitude decay, in nepers: ln 1000.
constexpr double DECAY_60DB = 6.9078;

// The damper's extra decay on a partial at f: at least a 0.9 s ring.
double damper_decay(double strength, double f) noexcept {
    return std::max(7.675333333333333, DECAY_60DB * strength * (1.0 + f / 6000.0) / 0.9);
}

// How much faster the treble's high partials lose their energy, as a factor above 1 minus one.
double register_factor(std::size_t key) noexcept {
    static constexpr std::array<Point, 4> points{{{0, 0.3}, {45, 0.5}, {72, 1.0}, {87, 1.0}}};
    const double k = static_cast<double>(key);
    const auto [a, b] = segment_of(points, k);
    return a.value + (b.value - a.value) * (k - a.key) / (b.key - a.key) - 1.0;
}

}  // namespace

double register_ring_time(std::size_t key) noexcept {
    static constexpr std::array<Point, 5> points{{{0, 27}, {24, 40}, {48, 20}, {66, 11}, {87, 4}}};
    const double k = static_cast<double>(key);
    const auto [a, b] = segment_of(points, k);
    const double t = (k - a.key) / (b.key - a.key);
    return std::exp((1.0 - t) * std::log(a.value) + t * std::log(b.value));
}

StringTable StringTable::of(const model::Model& m) {
    std::vector<StringPartial> out;
    out.reserve(model::KEYS * MOST_PER_KEY);
    for (std::size_t k = 0; k < model::KEYS; ++k) {
        const std::span<const double> knobs = m.key_values(k);
        const double f0 = m.fundamental(k);
        const double B = m.inharmonicity_of(k);
        const double kk = static_cast<double>(k);
        // A smaller instrument's bass strings ring shorter.
        const double T = register_ring_time(k) * (1.0 - 0.45 * (1.0 - m.of_key(k, "size")) * std::clamp(1.0 - kk / 60.0, 0.0, 1.0));
        const double R = register_factor(k);
        const double strength = model::damper_strength(knobs, k);
        const double sustain = std::max(m.of_key(k, "sustain"), 0.01);
        const double hf_register = m.of_key(k, "hf_register");
        const double hf_sustain = m.of_key(k, "hf_sustain");
        const double hf_ceiling = m.of_key(k, "hf_ceiling");
        for (std::size_t n = 1; n <= MOST_PER_KEY; ++n) {
            const double nn = static_cast<double>(n);
            const double f = nn * f0 * std::sqrt(1.0 + nn * nn * B);
            if (f > TOP_HZ) break;
            // String losses grow with the square of the frequency, up to the ceiling if any.
            double h = f * f * 4.5e-7 * (1.0 + hf_register * R) / sustain / hf_sustain;
            if (hf_ceiling > 0) h = h / (1.0 + (f / hf_ceiling) * (f / hf_ceiling));
            out.push_back({f, k, DECAY_60DB / (T * sustain) + h, damper_decay(strength, f)});
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const StringPartial& a, const StringPartial& b) { return a.frequency < b.frequency; });
    return StringTable(std::move(out));
}

}  // namespace piano_engine::sympathetic
