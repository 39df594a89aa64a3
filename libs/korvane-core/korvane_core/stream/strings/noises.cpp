// The small sounds of the hands: clicks, the squeak of a finger along a wound string, the tick of
// a finger lifted off a fret, and the palm thud and fret rattle of a note's start.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "korvane_base/numeric.hpp"
#include "korvane_core/stream/strings/engine.hpp"
#include "korvane_core/stream/strings/release.hpp"

namespace korvane_core::stream::strings {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A tick dies 60 dB within 40 ms.
constexpr double kTickDecay = 172.675;

// y = c y + (1 - c) x: the coefficient c of a one-pole low-pass at a corner.
double low_pass_coefficient(double corner, double rate) noexcept { return std::exp(-kTwoPi * corner / rate); }

// The level of a voice: the sum of its oscillators' amplitudes.
double level_of(const Voice& v) noexcept {
    return v.oscs.hypot_sum();
}

}  // namespace

double StringEngine::voice_level(const Voice& v) noexcept { return level_of(v); }

void StringEngine::click(double level, double length, bool difference) noexcept {
    const double span = length * rate_;
    const auto n = korvane_base::saturating_cast<std::uint64_t>(span);
    const double k = std::exp(-6.907 / span);
    double a = level;
    double previous = 0.0;
    for (std::uint64_t i = 0; i <= n; ++i) {
        const double x = a * noise_.gaussian();
        string_bursts_.add(now() + i, difference ? 0.7 * (x - previous) : x);
        previous = x;
        a *= k;
    }
}

void StringEngine::squeak(std::size_t string, double from, double to, double duration, bool whole) noexcept {
    if (finger_noise_ <= 0.0 || from == to || string >= setup_.strings.wound) return;
    const double scale = setup_.strings.scale;
    const auto place = [&](double fret) { return scale * (1.0 - std::exp2(-std::max(fret, 0.0) / 12.0)); };
    const double distance = std::abs(place(to) - place(from));

    const auto n = korvane_base::saturating_cast<std::size_t>(duration * rate_);
    const std::size_t first = whole ? 0 : n / 2;
    const double seconds = std::max(duration, 0.001);
    const double open = static_cast<double>(setup_.strings.open_notes[string]);
    // Lower strings have coarser windings.
    const double pitch = 0.00022 + 0.0002 * std::clamp((50.0 - open) / 22.0, 0.0, 1.0);
    const double smooth = 1.0 - std::exp(-kTwoPi * 6000.0 / rate_);

    const std::span<double> room = shaper_->run_room();
    const std::size_t count = std::min(n - first, room.size());
    const std::span<double> out = room.first(count);
    double phase = 0.0, x_prev = 0.0, y = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(first + i) / static_cast<double>(n);
        // The finger starts and stops smoothly; each winding it crosses clicks.
        const double speed = distance / seconds * 30.0 * t * t * (1.0 - t) * (1.0 - t);
        phase += speed / pitch / rate_;
        double x = 0.0;
        if (phase >= 1.0) {
            phase -= std::floor(phase);
            x = (0.6 * noise_.uniform() + 0.7) * speed * finger_noise_ * 0.1;
        }
        y += ((x - x_prev) - y) * smooth;
        x_prev = x;
        out[i] = y;
    }
    shaper_->shape(out);
    for (std::size_t i = 0; i < count; ++i) string_bursts_.add(now() + i, out[i]);
}

void StringEngine::tick(std::size_t string, std::uint8_t velocity, double ratio) noexcept {
    if (finger_noise_ <= 0.0) return;
    pluck::PluckOptions options;
    options.touch_width = 3.0;
    options.level_db = std::min(20.0 * std::log10(finger_noise_) - 7.0, 20.0 * std::log10(std::max(ratio, 1e-6)));
    options.extra_decay = kTickDecay;
    const auto key = static_cast<std::uint8_t>(std::clamp(setup_.strings.open_notes[string], 0, 127));
    setup_.pluck_into(key, velocity, string, rate_, options, open_pluck_);
    if (velocity_gains_) pluck::scale_amps(open_pluck_.partials, (*velocity_gains_)[velocity & 127]);
    Voice& tick = new_voice(key, string, open_pluck_);
    tick.released = true;
    tick.incidental = true;

    // Fingers lifted together share one tick's loudness.
    const auto fresh = [](const Voice& v) { return v.incidental && !v.sympathetic && v.age == 0; };
    const auto c = static_cast<double>(std::ranges::count_if(voices_, fresh));
    if (c <= 1.0) return;
    const auto scale = [](Voice& v, double g) {
        v.oscs.scale(g);
        v.level_ref *= g;
    };
    for (std::size_t i = 0; i + 1 < voices_.size(); ++i)
        if (fresh(voices_[i])) scale(voices_[i], (c - 1.0) / c);
    scale(voices_.back(), 1.0 / c);
}

void StringEngine::lift_fingers() noexcept {
    // Only the fretted notes the pedal kept are let go; open strings and keys still down ring on.
    lifted_.clear();
    for (auto& v : voices_) {
        if (!v.held || !v.fretted || v.incidental) continue;
        release(v, release_rate(v));
        v.released_at = now();
        lifted_.push_back({v.string, v.velocity, level_of(v) / std::max(v.level_ref, 1e-12)});
    }
    tick_lifted();
}

void StringEngine::tick_lifted() noexcept {
    for (const auto& l : lifted_) tick(l.string, l.velocity, l.ratio);
    lifted_.clear();
}

void StringEngine::palm_thud(double m, double a) noexcept {
    const double span = 0.06 * rate_;
    const std::span<double> room = shaper_->run_room();
    const std::size_t n = std::min(korvane_base::saturating_cast<std::size_t>(span) + 1, room.size());
    const double k = std::exp(-6.907 / span);
    // A white layer heard through the pickup...
    const std::span<double> white = room.first(n);
    double level = 1.8 * m * a;
    for (auto& x : white) {
        x = level * noise_.gaussian();
        level *= k;
    }
    shaper_->shape(white);
    // ...and the body of the thud, between 150 and 1500 Hz.
    const double c_hi = low_pass_coefficient(1500.0, rate_), c_lo = low_pass_coefficient(150.0, rate_);
    double band = 0.0, below = 0.0;
    level = 5.4 * m * a;
    for (std::size_t i = 0; i < n; ++i) {
        band = c_hi * band + (1.0 - c_hi) * (level * noise_.gaussian());
        below = c_lo * below + (1.0 - c_lo) * band;
        level *= k;
        string_bursts_.add(now() + i, white[i] + (band - below));
    }
}

void StringEngine::fret_rattle(double a) noexcept {
    const double span = rattle_time_ * rate_;
    const std::uint64_t n = korvane_base::saturating_cast<std::uint64_t>(span) + 1;
    const double k = std::exp(-6.907 / span);
    const double c8 = low_pass_coefficient(8000.0, rate_), c3 = low_pass_coefficient(3000.0, rate_);
    double level = std::pow(10.0, rattle_db_ / 20.0) * a;
    // Noise band-passed to 3 to 8 kHz by one-pole sections.
    double x1 = 0.0, x2 = 0.0, low2 = 0.0, low_h = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double noise = level * noise_.gaussian();
        level *= k;
        x1 = c8 * x1 + (1.0 - c8) * noise;
        x2 = c8 * x2 + (1.0 - c8) * x1;
        low2 = c3 * low2 + (1.0 - c3) * x2;
        const double h = x2 - low2;
        low_h = c3 * low_h + (1.0 - c3) * h;
        string_bursts_.add(now() + i, h - low_h);
    }
}

}  // namespace korvane_core::stream::strings
