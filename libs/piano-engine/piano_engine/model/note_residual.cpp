#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <string_view>

#include "korvane_base/splitmix.hpp"
#include "piano_engine/model/note_work.hpp"
#include "piano_engine/residual/residual.hpp"

namespace piano_engine::model::note {
namespace {

using residual::Residual;

constexpr std::uint64_t THUMP_STREAM = 0x9E3779B9CF9D7C14ULL;
constexpr double KNOCK_BELOW_HZ = 500;  // bands centred below this carry the knock, above it the noise

// A guitar body's resonances: frequency (Hz), quality factor, level (dB); the air mode first.
struct BodyMode {
    double frequency, q, level_db;
};
constexpr std::array<BodyMode, 5> NYLON_BODY{{{101.7, 17.4, -17.0}, {197.5, 19.7, -11.2}, {248.3, 33.1, -18.7}, {319.2, 38.3, -36.8}, {408.3, 49.0, -24.9}}};
constexpr std::array<BodyMode, 4> STEEL_BODY{{{105.5, 18.0, -14.8}, {193.4, 26.4, -7.7}, {358.2, 69.9, -20.3}, {404.3, 60.0, -19.5}}};

// The root-mean-square level of the note's partials from 0.05 s to 0.5 s after the strike.
double reference_level(std::span<const Partial> partials) noexcept {
    double sum = 0;
    for (const Partial& p : partials) {
        const double s = std::max(p.decay, 0.000001);
        sum += (p.amplitude * p.amplitude / 2.0) * (std::exp(-0.1 * s) - std::exp(-s)) / (0.9 * s);
    }
    return std::sqrt(sum);
}

// The guitar body's knock: its air and lowest plate modes as damped sinusoids at the measured
// thump level. Appended to `out`; false when there is none.
bool body_thump(const Work& w, std::string_view guitar, double amount, double reference, NoteSpec& out) {
    const residual::ThumpRows* rows = residual::body_thump(guitar);
    if (!rows || !(amount > 0)) return false;
    const auto level = rows->level_db(w.m, static_cast<double>(w.vc));
    if (!level) return false;

    std::span<const BodyMode> table = guitar == "nylon" ? std::span<const BodyMode>(NYLON_BODY) : std::span<const BodyMode>(STEEL_BODY);
    const double air_level = w.knob("thump_air"), body_q = w.knob("body_q"), air_q = w.knob("air_q");
    std::array<BodyMode, 5> modes{};
    std::array<double, 5> rate{};
    double energy = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        modes[i] = table[i];
        if (i == 0) modes[i].level_db += air_level;
        const double q = i == 0 && air_q > 0 ? air_q : body_q;
        rate[i] = std::numbers::pi * modes[i].frequency / (q * modes[i].q);
        // The measured level is that of the sound below 0.8 f0 over the first 60 ms.
        if (modes[i].frequency < 0.8 * w.f0)
            energy += (std::pow(10.0, modes[i].level_db / 10.0) / 2.0) * (1.0 - std::exp(-0.06 * 2.0 * rate[i])) / (0.06 * 2.0 * rate[i]);
    }
    if (!(energy > 0)) return false;
    const double scale = reference * std::pow(10.0, *level / 20.0) * (w.knob("knock") * amount / 0.3) / std::sqrt(energy);
    const double vary = w.knob("body_vary");
    korvane_base::SplitMix64 rng(w.note_seed ^ THUMP_STREAM);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const double g = rng.gaussian();
        out.partials.push_back({modes[i].frequency, scale * std::pow(10.0, (modes[i].level_db + vary * g) / 20.0), rate[i], 0.0, -std::numbers::pi / 2.0});
    }
    return true;
}

}  // namespace

std::size_t body_modes(std::string_view guitar) noexcept {
    if (guitar == "nylon") return NYLON_BODY.size();
    if (guitar == "steel") return STEEL_BODY.size();
    return 0;
}

void attack_residual(Work& w, NoteSpec& out) {
    // Stage 17: the table and the amount.
    const double share = w.knob("residual");
    std::string_view guitar;
    const Residual* table = nullptr;
    double amount = 0;
    if (w.model.pluck && w.model.pluck->voicing()) {
        const std::string_view name = *w.model.pluck->voicing();
        if ((name == "nylon" || name == "steel") && Residual::guitar(name)) {
            guitar = name;
            table = Residual::guitar(name);
            amount = share;
        }
    }
    if (!table) {
        // The piano's measured residual belongs to the treble: none below key index 40, all of
        // it from 52 up.
        table = Residual::grand();
        amount = share * std::clamp((static_cast<double>(w.k) - 40.0) / 12.0, 0.0, 1.0);
    }
    if (!(amount > 0) || !table) return;
    // Only a residual that is made replaces its share of the contact noise.
    w.residual_amount = amount;

    // Stage 18: the body's thump, then the residual without its knock when the thump carries it.
    const double reference = reference_level(out.partials);
    const bool thump = !guitar.empty() && body_thump(w, guitar, amount, reference, out);

    const residual::Envelopes envelopes = table->envelopes(w.m, static_cast<double>(w.vc));
    const double noise = w.knob("hammer_noise");
    const double tau = w.knob("pick_tau") / 1000.0;
    if (!guitar.empty() && tau > 0) {
        table->pick_tap_into(envelopes, amount * noise / 0.3, reference, w.note_seed, w.model.rate, tau, w.s.render, w.s.residual_left);
        out.residual_left = std::move(w.s.residual_left);
        out.residual_right.emplace();
        return;
    }
    double knock_gain, noise_gain, time_scale = 1.0;
    if (guitar.empty()) {
        knock_gain = 1.25 * amount * w.knob("knock");
        const double treble = std::clamp((static_cast<double>(w.m) - 60.0) / 12.0, 0.0, 1.0);
        noise_gain = (1.0 - 0.8 * std::clamp(w.knob("measured_strike"), 0.0, 1.0) * treble) * amount * noise / 0.3;
    } else {
        knock_gain = thump ? 0.0 : 2.754 * amount * w.knob("knock") / 0.3;
        noise_gain = 1.972 * amount * noise / 0.3;
        time_scale = w.knob("pick_short");
    }
    std::array<double, residual::BANDS> gains{};
    for (std::size_t b = 0; b < residual::BANDS; ++b)
        gains[b] = std::sqrt(table->band_edges[b] * table->band_edges[b + 1]) < KNOCK_BELOW_HZ ? knock_gain : noise_gain;
    if (w.s.defer_residual) {
        out.residual_plan = table->plan(envelopes, gains, reference, w.note_seed, w.model.rate, w.knob("stereo_spread"), time_scale);
        return;
    }
    table->render_into(envelopes, gains, reference, w.note_seed, w.model.rate, w.knob("stereo_spread"), time_scale, w.s.render,
                       w.s.residual_left, w.s.residual_right);
    out.residual_left = std::move(w.s.residual_left);
    out.residual_right = std::move(w.s.residual_right);
}

}  // namespace piano_engine::model::note
