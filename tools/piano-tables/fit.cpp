/*
 * Computes string frequencies and strike levels from closed formulas, bends curves through known
 * points, and turns the results into JSON text. The strike level takes its low-pass corner from
 * the fundamental, so a change to the stretch moves both. Wobble and Pull hold state that must be
 * set before they are read: phases drawn at construction, and rows added beforehand. Here num does
 * all the rounding, and nums and opt go through it.
 */
#include "fit.hpp"

#include <algorithm>
#include <charconv>
#include <numbers>

namespace korvane_tools::piano_tables {

// The stretch is zero at MIDI 69, which gives exactly 440 Hz; MIDI 21 has x = -1 and is lowered by
// 19.4 cents.
double fundamental(int midi) {
    const double x = (midi - 21 - 48) / 48.0;
    const double cents = (x >= 0 ? 35.7 : -19.4) * std::pow(std::fabs(x), 2.26);
    return 440.0 * std::exp2((midi - 69) / 12.0) * std::exp2(cents / 1200.0);
}

double inharmonicity(int midi) {
    const int k = midi - 21;
    // Both branches give -4.06 at k = 24, so the coefficient is lowest there and rises toward both
    // ends without a jump.
    const double e = k >= 24 ? -4.06 + 0.037 * (k - 24) : -4.06 + 0.0166 * (24 - k);
    return std::pow(10.0, e);
}

double excitation_db(int midi, int n, double f, double velocity) {
    const int k = midi - 21;
    const double v = velocity / 127.0, r = k / 87.0, b = 0.8, hardness = 0.5;
    const double f0 = fundamental(midi);
    // Softer strikes lower the first term much faster than the second, which then takes over on
    // high notes and keeps the corner from sinking far below the fundamental.
    const double corner = std::max((1.1 * hardness + 0.45) * (2.4 * f0 + 350) * std::exp2(4 * b * (v - 0.75)),
                                   1.6 * f0 * std::exp2(b * (v - 0.75)));
    const double rolloff = 2 + 1.2 * (1 - v) * b + 2.6 * r * r * r + 2 * 0.6 * std::max(0.0, 1 - k / 36.0);
    // The 0.02 floor keeps the logarithm finite where the sine vanishes, as at n = 25, where n *
    // 0.12 is 3.
    const double comb = std::pow(std::max(std::fabs(std::sin(std::numbers::pi * n * 0.12)), 0.02), 1 - 0.7 * r * r);
    const double low_pass = 1 / (1 + std::pow(f / corner, rolloff));
    const double low_cut = 1 / (1 + (70 / f) * (70 / f));
    return 20 * std::log10(std::pow(n, -0.5) * comb * low_pass * low_cut);
}

Wobble::Wobble(std::uint64_t constant, double amplitude) : amplitude_(amplitude) {
    korvane_base::SplitMix64 rng(constant);
    for (double& p : phase_) p = rng.uniform() * 2 * std::numbers::pi;
}

// Advances the caller's stream, so the place of this construction among the other draws affects
// the output.
Wobble::Wobble(korvane_base::SplitMix64& stream, double amplitude) : amplitude_(amplitude) {
    for (double& p : phase_) p = stream.uniform() * 2 * std::numbers::pi;
}

// The weights sum to 1, so the result stays within plus or minus the amplitude.
double Wobble::at(double x) const {
    return amplitude_ * (0.5 * std::sin(x * 0.21 + phase_[0]) + 0.3 * std::sin(x * 0.57 + phase_[1]) +
                         0.2 * std::sin(x * 1.31 + phase_[2]));
}

// Needs at least one point and strictly ascending x; a single point is answered by the two early
// returns.
double through(const std::vector<std::pair<double, double>>& points, double x) {
    const std::size_t n = points.size();
    if (x <= points.front().first) return points.front().second;
    if (x >= points.back().first) return points.back().second;
    std::vector<double> slope(n - 1), tangent(n, 0.0);
    for (std::size_t i = 0; i + 1 < n; ++i)
        slope[i] = (points[i + 1].second - points[i].second) / (points[i + 1].first - points[i].first);
    // A tangent stays 0 where the slope changes sign or is flat, which prevents overshoot.
    // Otherwise it is a weighted harmonic mean: slopes 1 and 3 over equal steps give 1.5.
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (slope[i - 1] * slope[i] > 0) {
            const double h0 = points[i].first - points[i - 1].first, h1 = points[i + 1].first - points[i].first;
            const double w0 = 2 * h1 + h0, w1 = h1 + 2 * h0;
            tangent[i] = (w0 + w1) / (w0 / slope[i - 1] + w1 / slope[i]);
        }
    tangent.front() = slope.front() * (points.front().second == points[1].second ? 0.0 : 1.0);
    tangent.back() = slope.back() * (points[n - 2].second == points.back().second ? 0.0 : 1.0);
    std::size_t i = 0;
    while (x > points[i + 1].first) ++i;
    const double h = points[i + 1].first - points[i].first, t = (x - points[i].first) / h;
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * points[i].second + (t3 - 2 * t2 + t) * h * tangent[i] +
           (-2 * t3 + 3 * t2) * points[i + 1].second + (t3 - t2) * h * tangent[i + 1];
}

void Pull::add(double key, std::vector<double> differences) { rows_.push_back({key, std::move(differences)}); }

// Contributions of all rows add up, so close rows affect each other's keys. One key width away, a
// difference counts for about 0.61 of itself.
double Pull::at(double key, int partial) const {
    const auto bell = [](double d, double width) { return std::exp(-0.5 * (d / width) * (d / width)); };
    double sum = 0;
    for (const Row& r : rows_) {
        if (r.differences.empty()) continue;
        const int last = static_cast<int>(r.differences.size());
        const int p = std::clamp(partial, 1, last);
        sum += r.differences[static_cast<std::size_t>(p - 1)] * bell(key - r.key, key_width_) *
               (partial > last ? bell(partial - last, partial_width_) : 1.0);
    }
    return sum;
}

std::string num(double x, int decimals) {
    const double scale = std::pow(10.0, decimals);
    double r = std::round(x * scale) / scale;
    if (r == 0) r = 0;  // no "-0"
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, r);
    return std::string(buf, res.ptr);
}

std::string list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += items[i];
    }
    return out + "]";
}

std::string nums(const std::vector<double>& xs, int decimals) {
    std::vector<std::string> items;
    for (double x : xs) items.push_back(num(x, decimals));
    return list(items);
}

// An empty value becomes JSON null, which keeps its place in the row.
std::string opt(const std::optional<double>& x, int decimals) { return x ? num(*x, decimals) : "null"; }

}  // namespace korvane_tools::piano_tables
