#include <algorithm>
#include <cmath>

#include "piano_engine/model/note_work.hpp"

namespace piano_engine::model::note {
namespace {

// The felt hardness the measured grands were voiced with, and the velocity share at which a
// harder or softer felt is heard at its own level.
constexpr double MEASURED_HARDNESS = 0.55;
constexpr double REFERENCE_VELOCITY = 0.75;

double energy(std::span<const Excitation> partials) noexcept {
    double e = 0;
    for (const Excitation& p : partials) e += p.amplitude * p.amplitude;
    return e;
}

void scale(std::span<Excitation> partials, double factor) noexcept {
    for (Excitation& p : partials) p.amplitude *= factor;
}

// The measured levels (with the share `tone_match`) over the rule's spectrum, at the rule's energy
// as the felt's hardness changes it.
void toward_measured(Work& w) {
    const double hardness = w.knob("hardness");
    const bool hardness_model = w.knob("hardness_model") >= 0.5;
    const bool harden = hardness_model && hardness != MEASURED_HARDNESS;
    double target_energy = energy(w.excitation);
    if (harden) {
        const auto rule = [&](double v, double h) { return w.model.rule_energy(w.k, w.model.hammer_of(w.k, v, w.soft, h)); };
        target_energy *= rule(w.v, MEASURED_HARDNESS) * rule(REFERENCE_VELOCITY, hardness) /
                         std::max(rule(w.v, hardness) * rule(REFERENCE_VELOCITY, MEASURED_HARDNESS), 1e-300);
    }

    double even = 0;
    std::vector<double>& curve = w.s.curve;
    curve.clear();
    const tonematch::ToneMatch* even_table = nullptr;
    if (!w.own_record && !w.guitar) {
        even = w.knob("even_tone");
        even_table = tonematch::ToneMatch::even();
        if (even > 0 && even_table) even_table->curve_into(w.m, static_cast<double>(w.vc), curve);
    }
    const double rho = hardness_model ? 2.0 * (MEASURED_HARDNESS - 0.5) : 2.0 * (hardness - 0.5);

    const std::size_t n = std::min(w.measured.size(), w.excitation.size());
    for (std::size_t i = 0; i < n; ++i) {
        Excitation& p = w.excitation[i];
        const double ratio = p.frequency / w.f0;
        double g = 1e-9;
        if (const auto& m = w.measured[i]) {
            g = std::pow(10.0, m->amp_db / 20.0) * std::pow(std::max(ratio, 1.0), rho);
            if (!curve.empty()) g *= std::pow(10.0, tonematch::ToneMatch::at(even_table->ratios, curve, ratio) * even / 20.0);
        }
        p.amplitude = std::exp((1.0 - w.t) * std::log(std::max(p.amplitude, 1e-30)) + w.t * std::log(g));
    }
    if (!w.excitation.empty()) {
        const double e1 = energy(w.excitation);
        if (e1 > 0) scale(w.excitation, std::sqrt(target_energy / e1));
    }
    if (harden) {
        // A harder felt is brighter and louder, a softer one darker and quieter: half of the
        // tilt's change of energy in dB is kept.
        const double ea = energy(w.excitation);
        for (Excitation& p : w.excitation) p.amplitude *= std::pow(std::pow(std::max(p.frequency / w.f0, 1.0), 2.0 * (hardness - MEASURED_HARDNESS)), w.t);
        const double eb = energy(w.excitation);
        if (eb > 0) scale(w.excitation, std::pow(ea / eb, 0.25));
    }
}

// Without measured partials the grands' tone-match curve lies over the rule's spectrum.
void along_the_tone_match(Work& w) {
    if (!w.tone) return;
    std::vector<double>& curve = w.s.curve;
    w.tone->curve_into(w.m, static_cast<double>(w.vc), curve);
    const double e0 = energy(w.excitation);
    for (Excitation& p : w.excitation)
        p.amplitude *= std::pow(10.0, w.t * tonematch::ToneMatch::at(w.tone->ratios, curve, p.frequency / w.f0) / 20.0);
    const double e1 = energy(w.excitation);
    if (e1 > 0) scale(w.excitation, std::sqrt(e0 / e1));
}

}  // namespace

void excitation_tone(Work& w) {
    if (std::any_of(w.measured.begin(), w.measured.end(), [](const auto& m) { return m.has_value(); })) {
        toward_measured(w);
    } else {
        along_the_tone_match(w);
    }
}

}  // namespace piano_engine::model::note
