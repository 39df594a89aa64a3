#include "fit.hpp"

#include <algorithm>
#include <charconv>
#include <numbers>

namespace korvane_tools::piano_tables {

double fundamental(int midi) {
    const double x = (midi - 21 - 48) / 48.0;
    const double cents = (x >= 0 ? 35.7 : -19.4) * std::pow(std::fabs(x), 2.26);
    return 440.0 * std::exp2((midi - 69) / 12.0) * std::exp2(cents / 1200.0);
}

double inharmonicity(int midi) {
    const int k = midi - 21;
    const double e = k >= 24 ? -4.06 + 0.037 * (k - 24) : -4.06 + 0.0166 * (24 - k);
    return std::pow(10.0, e);
}

double excitation_db(int midi, int n, double f, double velocity) {
    const int k = midi - 21;
    const double v = velocity / 127.0, r = k / 87.0, b = 0.8, hardness = 0.5;
    const double f0 = fundamental(midi);
    const double corner = std::max((1.1 * hardness + 0.45) * (2.4 * f0 + 350) * std::exp2(4 * b * (v - 0.75)),
                                   1.6 * f0 * std::exp2(b * (v - 0.75)));
    const double rolloff = 2 + 1.2 * (1 - v) * b + 2.6 * r * r * r + 2 * 0.6 * std::max(0.0, 1 - k / 36.0);
    const double comb = std::pow(std::max(std::fabs(std::sin(std::numbers::pi * n * 0.12)), 0.02), 1 - 0.7 * r * r);
    const double low_pass = 1 / (1 + std::pow(f / corner, rolloff));
    const double low_cut = 1 / (1 + (70 / f) * (70 / f));
    return 20 * std::log10(std::pow(n, -0.5) * comb * low_pass * low_cut);
}

Wobble::Wobble(std::uint64_t constant, double amplitude) : amplitude_(amplitude) {
    korvane_base::SplitMix64 rng(constant);
    for (double& p : phase_) p = rng.uniform() * 2 * std::numbers::pi;
}

double Wobble::at(double x) const {
    return amplitude_ * (0.5 * std::sin(x * 0.21 + phase_[0]) + 0.3 * std::sin(x * 0.57 + phase_[1]) +
                         0.2 * std::sin(x * 1.31 + phase_[2]));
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

std::string opt(const std::optional<double>& x, int decimals) { return x ? num(*x, decimals) : "null"; }

}  // namespace korvane_tools::piano_tables
