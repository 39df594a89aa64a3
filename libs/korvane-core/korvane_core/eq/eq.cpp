/*
 * Solves eight band targets into a chain of biquads and filters stereo audio through it in place.
 * Knob values and ready-made targets both end up in from_targets, which alone fills an Eq. It
 * creates the sections and their filter memory together, and process relies on entry i of one
 * belonging to entry i of the other.
 */
#include "korvane_core/eq/eq.hpp"

#include <algorithm>
#include <cmath>

#include "korvane_base/numeric.hpp"
#include "korvane_core/params/knob_value.hpp"
#include "korvane_core/silence.hpp"

namespace korvane_core::eq {
namespace {

constexpr int correction_passes = 12;

void run_channel(const Section& s, std::span<float> x, double& z1, double& z2) noexcept {
    // With no memory and no input the output would be zero anyway, so the loop can be skipped
    // without changing the sound.
    if (z1 == 0.0 && z2 == 0.0 && !has_sound(x)) return;
    double a = z1, b = z2;
    for (float& sample : x) {
        // Transposed direct form II, computed in double; only the result is narrowed to float. The
        // new a needs the old b, so a is updated first.
        const double in = sample;
        const double y = s.b0 * in + a;
        a = s.b1 * in - s.a1 * y + b;
        b = s.b2 * in - s.a2 * y;
        sample = static_cast<float>(y);
    }
    z1 = a;
    z2 = b;
}

}  // namespace

std::optional<Eq> Eq::make(std::span<const double> values, double rate) {
    std::array<double, 8> target{};
    for (std::size_t k = 0; k < bands.size(); ++k) target[k] = params::knob_value(values, bands[k].knob);
    return from_targets(target, rate);
}

std::optional<Eq> Eq::from_targets(const std::array<double, 8>& targets, double rate) {
    std::array<double, 8> target{};
    for (std::size_t k = 0; k < bands.size(); ++k) target[k] = korvane_base::limit(targets[k], -12, 12);
    if (std::all_of(target.begin(), target.end(), [](double t) { return std::fabs(t) < 1e-6; })) return std::nullopt;

    const double top = 0.45 * rate;
    std::array<double, 8> at{};
    // At a rate of 22050 the top band is measured at 9922.5 Hz instead of 12000, which lies above
    // Nyquist there.
    for (std::size_t k = 0; k < at.size(); ++k) at[k] = std::min(measuring[k], top);

    std::array<double, 8> gain = target;
    for (int pass = 0; pass < correction_passes; ++pass) {
        std::array<Section, 8> sections;
        for (std::size_t k = 0; k < sections.size(); ++k) sections[k] = Section::make(k, gain[k], rate);
        std::array<double, 8> response{};
        // Sections in series multiply their powers, so their decibels add up.
        for (std::size_t k = 0; k < at.size(); ++k)
            for (const Section& s : sections) response[k] += 10.0 * std::log10(s.power_at(at[k], rate));
        // A band with target 6 that measures 7.5 has its gain lowered by 0.8 x 1.5 = 1.2 dB. The
        // limit of 24, twice that of the targets, leaves room to work against neighbouring bands.
        for (std::size_t k = 0; k < gain.size(); ++k) gain[k] = korvane_base::limit(gain[k] + 0.8 * (target[k] - response[k]), -24, 24);
    }

    Eq eq;
    // Bands that do nothing are dropped, so an index into sections_ is not a band number.
    for (std::size_t k = 0; k < gain.size(); ++k)
        if (std::fabs(gain[k]) > 1e-4) eq.sections_.push_back(Section::make(k, gain[k], rate));
    eq.state_.resize(eq.sections_.size());
    return eq;
}

void Eq::process(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t count = std::min(sections_.size(), state_.size());
    for (std::size_t i = 0; i < count; ++i) {
        State& st = state_[i];
        run_channel(sections_[i], left, st.left_z1, st.left_z2);
        run_channel(sections_[i], right, st.right_z1, st.right_z2);
    }
}

}  // namespace korvane_core::eq
