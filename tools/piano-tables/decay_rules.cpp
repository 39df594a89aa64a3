#include "decay_rules.hpp"

#include "fit.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvane_tools::piano_tables {
namespace {

using Points = std::initializer_list<std::pair<double, double>>;

// Through (k, y) breakpoints, held flat outside them, blending the two around k by `blend`.
template <class Blend>
double along(Points points, double k, Blend blend) {
    auto prev = *points.begin();
    if (k <= prev.first) return prev.second;
    for (const auto& p : points) {
        if (k <= p.first) return blend(prev.second, p.second, (k - prev.first) / (p.first - prev.first));
        prev = p;
    }
    return prev.second;
}

double linear(Points points, double k) {
    return along(points, k, [](double a, double b, double t) { return a + t * (b - a); });
}

// In the logarithm: for times and rates, which change by ratios along the keyboard.
double geometric(Points points, double k) {
    return along(points, k, [](double a, double b, double t) { return std::exp((1 - t) * std::log(a) + t * std::log(b)); });
}

// The rule's knobs at their defaults: a prompt factor of 5, the aftersound level, the 4.5 kHz
// high-frequency ceiling and the register tables all on.
constexpr double PROMPT_KNOB = 5.0;
constexpr double AFTERSOUND_DB = -21.99;
constexpr double HF_CEILING = 4500.0;

double ring_time_s(double k) { return geometric({{0, 27}, {24, 40}, {48, 20}, {66, 11}, {87, 4}}, k); }
double loss_register(double k) { return linear({{0, 0.3}, {45, 0.5}, {72, 1}, {87, 1}}, k); }
double prompt_register(double k) {  // the measured register table
    return linear({{0, 1}, {10, 1}, {30, 0.9}, {50, 0.55}, {72, 0.45}, {87, 0.45}}, k);
}
double aftersound_offset_db(double k) {  // with the corner on
    return linear({{0, 12.4}, {10, 12.4}, {30, -2.3}, {50, 0}, {72, -13}, {87, -13}}, k);
}
double hf_corner_hz(double k) { return linear({{0, HF_CEILING}, {51, HF_CEILING}, {63, 1500}, {87, 1500}}, k); }

double base_rate(double k) { return 6.9078 / ring_time_s(k); }

double frequency_loss(double k, double f) {
    const double b = 4.5e-7 * loss_register(k);
    const double x = f / hf_corner_hz(k);
    return b * f * f / (1 + x * x);
}

// How many times faster the prompt stage dies than the late one on the base, and how much of
// the frequency loss it leaves out.
std::pair<double, double> prompt_factor_and_weight(double k) {
    const double w1 = std::clamp((k - 24) / 9, 0.0, 1.0), w2 = std::clamp((k - 51) / 12, 0.0, 1.0);
    const double r = 1 + prompt_register(k) * (PROMPT_KNOB - 1) * (1 + 0.6 * w2) * (1 + 0.8 * w1 * (1 - w2));
    return {r, 0.5 * w2 + 0.5 * w1 * (1 - w2)};
}

}  // namespace

double rule_late_rate(double k, double f) { return base_rate(k) + frequency_loss(k, f); }

double rule_prompt_rate(double k, double f) {
    const auto [r, w] = prompt_factor_and_weight(k);
    return r * base_rate(k) + frequency_loss(k, f) * ((1 - w) * r + w);
}

double rule_after_db(double k) { return AFTERSOUND_DB + aftersound_offset_db(k); }

// Calibration points: the known ring rows of A0, C4, C6 and C8 against the rule (about 0.22,
// 0.4, 0.68 and 2.2 of it), with the slowest rings of the whole keyboard in the low tenor,
// where the long bass strings meet the soundboard's quietest coupling.
double late_rate(double k, double f) {
    return rule_late_rate(k, f) * geometric({{0, 0.22}, {16, 0.2}, {39, 0.42}, {63, 0.68}, {87, 2.2}}, k);
}

// The known A0 row falls about three times faster than the rule's prompt stage before its long
// ring; the quickening fades out over the first two octaves.
double prompt_rate(double k, double f) { return rule_prompt_rate(k, f) * geometric({{0, 3.1}, {24, 1}, {87, 1}}, k); }

const std::vector<KnownRingRow>& known_ring_rows() {
    static const std::vector<KnownRingRow> rows = {{0, {-0.481, -0.681, -0.681, -0.914}},
                                                   {39, {-2.107, -1.257, -0.774, -0.774}},
                                                   {63, {-5.342, -6.125, -6.125, -9.194}},
                                                   {87, {-46.946, -58.26, -59.085}}};
    return rows;
}

// The known rows differ from the calibrated rule by up to a factor of two (the tenor's
// fundamental rings short, its upper partials long); the difference, in the logarithm, fades
// over about four keys and two partials around each row.
double measured_late_rate(double k, int n, double f) {
    static const Pull pull = [] {
        Pull p(4.0, 1.5);
        for (const auto& row : known_ring_rows()) {
            const int midi = row.k + 21;
            std::vector<double> differences;
            for (std::size_t j = 0; j < row.slopes.size(); ++j) {
                const double fj = partial_hz(fundamental(midi), inharmonicity(midi), static_cast<int>(j) + 1);
                differences.push_back(std::log(-row.slopes[j] / DB_PER_NEPER) - std::log(late_rate(row.k, fj)));
            }
            p.add(row.k, std::move(differences));
        }
        return p;
    }();
    return late_rate(k, f) * std::exp(pull.at(k, n)) * bass_partial_quickening(k, n);
}

// A recorded grand's low bass rings about 22 s on its first partial and 10 s on its fifth: the
// long wound strings lose their upper partials at the bridge far faster than the rule's small
// frequency loss says. The quickening grows by the rule's rate for each partial up to the ninth,
// in full from A1 to B1, fading out by D#3 where the rule's frequency loss takes over, and
// fading in from A0, whose measured ring row already holds its own.
double bass_partial_quickening(double k, int n) {
    const double share = linear({{0, 0}, {12, 1}, {14, 1}, {30, 0}}, k);
    return 1 + std::min(n - 1, 8) * share;
}

// A recorded grand's first partial from the tenor to the high treble rings on for 10 to 25 s
// from the first tenth of a second: its prompt stage is barely faster than its ring. The share
// of the prompt stage's extra speed that the first partial keeps: all of it up to A#1, a fifth
// from E3 to C7, back in full at the top.
double fundamental_prompt_share(double k) {
    return linear({{0, 1}, {13, 1}, {31, 0.2}, {75, 0.2}, {87, 1}}, k);
}

// How many dB higher the first partial's ring starts than the rule's aftersound level. From the
// tenor up, the first partial's prompt stage may be no slower than half its neighbours' (the note
// model holds each prompt rate near theirs), so what keeps it ringing for 10 to 25 s as recorded
// is a ring that takes over after a shorter fall.
double fundamental_after_lift(double k) { return linear({{0, 0}, {27, 0}, {47, 15}, {75, 15}, {87, 0}}, k); }

}  // namespace korvane_tools::piano_tables
