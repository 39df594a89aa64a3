#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "piano_engine/model/note_work.hpp"
#include "piano_engine/ring/ring.hpp"

namespace piano_engine::model::note {
namespace {

using voicing::Measured;

// A smaller instrument rings shorter from middle C up: the late rate's factor at size 0, by MIDI note.
constexpr std::array<Point, 7> SIZE_RING{{{21, 1.0}, {46, 1.0}, {54, 0.6}, {60, 0.4}, {72, 0.3}, {84, 0.27}, {108, 0.3}}};
// ... and has a weaker fundamental in the two lowest octaves, dB at size 0.
constexpr std::array<Point, 6> SIZE_FUNDAMENTAL{{{21, -4.5}, {30, -7.0}, {40, -8.5}, {45, -5.0}, {49, 0.0}, {108, 0.0}}};
// How strongly the strike point shapes the spectrum, by MIDI note.
constexpr std::array<Point, 5> STRIKE_POINT_WEIGHT{{{21, 0.85}, {36, 0.75}, {48, 0.5}, {54, 0.4}, {108, 0.3}}};

// The strike point the measured grands were voiced with, as a share of the speaking length.
constexpr double MEASURED_STRIKE_POINT = 0.12;

double power(double db) noexcept { return std::pow(10.0, db / 10.0); }

bool any_present(std::span<const std::optional<Measured>> measured) noexcept {
    return std::any_of(measured.begin(), measured.end(), [](const auto& m) { return m.has_value(); });
}

// Moves every present partial's level by its shape, then all of them by one common correction so
// the note's power stays what it was.
template <class Shape>
void reshape_keeping_power(std::span<std::optional<Measured>> measured, Shape shape) {
    double before = 0, after = 0;
    for (std::size_t i = 0; i < measured.size(); ++i) {
        if (!measured[i]) continue;
        before += power(measured[i]->amp_db);
        after += power(measured[i]->amp_db + shape(i));
    }
    const double common = 10.0 * std::log10(before / std::max(after, 1e-30));
    for (std::size_t i = 0; i < measured.size(); ++i)
        if (measured[i]) measured[i]->amp_db += common + shape(i);
}

void ring_tone(Work& w) {
    const double r = std::clamp(w.knob("ring_tone"), 0.0, 1.0);
    const ring::RingTone* table = ring::RingTone::table();
    if (r == 0 || !table || w.measured.empty()) return;
    for (std::size_t i = 0; i < w.measured.size(); ++i) {
        if (!w.measured[i]) continue;
        const double d = table->correction_db(w.m, i);
        // Only a ring that lies under the rules' level lowers it; a value that is no number counts as 0.
        if (d < 0) w.measured[i]->after_db += r * d;
    }
}

void build_knobs(Work& w) {
    if (w.guitar || w.build < 0.5 || !any_present(w.measured)) return;
    const double m = static_cast<double>(w.m);
    const double s = w.knob("size");
    const double ring = held(SIZE_RING, m), fundamental = held(SIZE_FUNDAMENTAL, m);
    const double g = s <= 1 ? std::pow(ring, 1.0 - s) : std::pow(ring, -0.6 * (s - 1.0));
    const double d_f = s <= 1 ? fundamental * (1.0 - s) : -fundamental * (s - 1.0);

    const double p = w.knob("strike_position");
    const double W = 20.0 * held(STRIKE_POINT_WEIGHT, m);
    const auto strike_point = [&](std::size_t i) {
        if (p == MEASURED_STRIKE_POINT) return 0.0;
        const double n = static_cast<double>(i + 1);
        const double moved = std::max(std::fabs(std::sin(n * std::numbers::pi * p)), 0.1);
        const double measured = std::max(std::fabs(std::sin(n * std::numbers::pi * MEASURED_STRIKE_POINT)), 0.1);
        return std::clamp(W * std::log10(moved / measured), -14.0, 14.0);
    };
    const auto weight = [&](std::size_t i) {
        if (w.w_h == 1.0) return 0.0;
        const double n = static_cast<double>(i + 1);
        const double x = 2.0 * n * w.f0 * std::sqrt(1.0 + w.B * n * n) * w.tau;
        return std::clamp(20.0 * std::log10((1.0 + x * x) / (1.0 + (w.w_h * x) * (w.w_h * x))), -12.0, 12.0);
    };
    reshape_keeping_power(w.measured, [&](std::size_t i) { return strike_point(i) + weight(i); });
    for (auto& entry : w.measured)
        if (entry) entry->sigma_after /= g;
    // The fundamental's size offset stays outside the power balance: it changes the note's power.
    if (w.measured.front()) w.measured.front()->amp_db += d_f;
}

void pluck_shaping(Work& w) {
    if (!w.model.pluck || !w.pluck || w.guitar || !any_present(w.measured)) return;
    const std::uint8_t fret = w.pluck->second;
    reshape_keeping_power(w.measured, [&](std::size_t i) {
        const unsigned n = static_cast<unsigned>(i + 1);
        const double f = w.excitation[i].frequency;
        const double a = w.model.pluck->amplitude(n, f, fret);
        const double e = w.model.excitation(n, f, w.hammer);
        return std::clamp(20.0 * std::log10(a / std::max(e, 1e-30)), -30.0, 12.0);
    });
}

}  // namespace

void shape_measured(Work& w) {
    ring_tone(w);
    build_knobs(w);
    pluck_shaping(w);
}

}  // namespace piano_engine::model::note
