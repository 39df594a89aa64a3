// Starting a note on a string: which string, what it stops, the pluck and the new voice.
#include <algorithm>
#include <limits>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <utility>

#include "korvane_base/numeric.hpp"
#include "korvane_core/midi/art.hpp"
#include "korvane_core/stream/strings/engine.hpp"
#include "korvane_core/stream/strings/release.hpp"

namespace korvane_core::stream::strings {

namespace {

// A string that is asked for keeps its note rather than be taken over.
constexpr double kBusyCost = 100.0;

// A dead note dies 60 dB within 30 ms.
constexpr double kDeadDecay = 230.2333;

// Voices in keys mode that may ring undamped at once; the next note damps the oldest beyond.
constexpr std::size_t kKeysModeVoices = 31;

}  // namespace

void StringEngine::play_on(std::uint8_t key, std::uint8_t velocity, std::uint8_t art, std::uint8_t extra,
                           std::optional<ChosenString> chosen, std::uint16_t amount) noexcept {
    const bool continues = art == midi::Art::hammer_on || art == midi::Art::pull_off || art == midi::Art::slide ||
                           art == midi::Art::slide_auto;
    if (!chosen && continues && legato(key, velocity, art, extra)) return;
    const pluck::Setup& setup = setup_for(key);
    const auto& open = setup.strings.open_notes;
    const double m = static_cast<double>(extra) / 127.0;
    pluck::PluckOptions options;

    // A natural harmonic sounds where an open string has a node for the key: the octave, the
    // twelfth, the double octave, ...
    std::optional<std::size_t> harmonic_string;
    if (!chosen && art == midi::Art::harmonic) {
        struct Node {
            int above;
            std::uint64_t number;
        };
        static constexpr Node kNodes[] = {{12, 2}, {19, 3}, {24, 4}, {28, 5}, {31, 6}};
        for (const auto& node : kNodes) {
            for (std::size_t s = 0; s < open.size() && !harmonic_string; ++s) {
                if (open[s] + node.above != static_cast<int>(key)) continue;
                harmonic_string = s;
                options.harmonic = node.number;
                options.key_override = static_cast<std::uint8_t>(std::clamp(open[s], 0, 255));
            }
            if (harmonic_string) break;
        }
    }

    switch (art) {
        case midi::Art::palm_mute:
            options.level_db = -3.0 * m;
            options.touch_width = 1.0 + 2.0 * m;
            options.palm = pluck::PalmMute{150.0 * std::exp2(2.0 * (m - 70.0 / 127.0)), 0.02 + 0.02 * m, 0.05};
            break;
        case midi::Art::dead:
            options.level_db = -12.0;
            options.touch_width = 6.0;
            options.extra_decay = kDeadDecay;
            break;
        case midi::Art::slap:
            options.level_db = 4.0;
            options.touch_width = 0.25;
            options.pluck_point = 0.3;
            options.twin = pluck::TwinOverride{0.5, 10.0};
            options.boost = 3.0;
            break;
        case midi::Art::pop:
            options.level_db = 5.0;
            options.touch_width = 0.2;
            options.pluck_point = 0.24;
            options.twin = pluck::TwinOverride{0.6, 14.0};
            options.boost = 4.0;
            break;
        default:
            break;
    }
    if (chosen) options.level_db += chosen->level_db;

    // No two plucks alike: place, strength and width wander around the set-up's.
    if (pluck_vary_ > 0.0) {
        const double g1 = clamped_normal(pluck_variation_) * pluck_vary_;
        const double g2 = clamped_normal(pluck_variation_) * pluck_vary_;
        const double g3 = clamped_normal(pluck_variation_) * pluck_vary_;
        options.pluck_point = std::clamp(0.008 * g1 + options.pluck_point.value_or(setup.pluck_point), 0.02, 0.5);
        options.level_db += 1.5 * g2;
        options.touch_width *= std::exp2(0.4 * g3);
    }
    if (pluck_place_vary_ > 0.0) {
        const double g = clamped_normal(pluck_place_);
        options.pluck_point =
            std::clamp(options.pluck_point.value_or(setup.pluck_point) + pluck_place_vary_ * g, 0.02, 0.5);
    }

    const std::size_t string = chosen            ? chosen->string
                               : harmonic_string ? *harmonic_string
                                                 : choose_string(setup, key);
    stop_for(key, string, chosen.has_value());

    setup.pluck_into(key, velocity, string, rate_, options, pluck_);
    if (velocity_gains_) pluck::scale_amps(pluck_.partials, (*velocity_gains_)[velocity & 127]);
    double largest = 0.0;
    for (const auto& p : pluck_.partials) largest = std::max(largest, std::abs(p.amp));

    body_knock_and_step(pluck_, largest);
    if (art == midi::Art::palm_mute)
        palm_thud(m, largest);
    else if (art == midi::Art::dead)
        click(3.0 * largest, 0.03, false);
    else if (rattle_db_ > kNoRattle)
        fret_rattle(largest);
    else if (art == midi::Art::harmonic && harmonic_string)
        click(6.3 * largest, 0.015, true);  // the finger leaving the node

    std::erase_if(trills_, [&](const Trill& t) { return t.string == string; });
    if (string_sympathy_ > 0.0) sympathy(pluck_, string, velocity);

    // A palm on the strings softens the attack's rise and damps the upper partials.
    const double palm = art == midi::Art::palm_mute ? m : 0.0;
    Voice& v = new_voice(key, string, pluck_);
    vary_voice(v);
    v.velocity = velocity;
    v.fade_in = korvane_base::saturating_cast<std::uint64_t>(std::round((1.0 - palm) * pluck_rise_ * rate_));
    v.upper_damping = palm * 4.6 * 127.0 / 100.0;
    if (pluck_from_rest_) {
        // Each partial starts at the top of its swing rather than at its centre.
        const auto re = v.oscs.re(), im = v.oscs.im();
        for (std::size_t i = 0; i < re.size(); ++i) {
            im[i] = re[i];
            re[i] = 0.0;
        }
    }
    v.fretted = !harmonic_string && static_cast<int>(key) - open[string] > 0;
    v.strummed = chosen.has_value();

    pending_squeak_.reset();
    gesture(v, art, extra, amount, static_cast<int>(key) - open[string]);
    if (pending_squeak_) {
        const Squeak q = *pending_squeak_;
        pending_squeak_.reset();
        squeak(q.string, q.from, q.to, q.seconds, q.whole);
    }
}

double StringEngine::clamped_normal(korvane_base::SplitMix64& state) noexcept {
    return std::clamp(state.gaussian(), -2.0, 2.0);
}

void StringEngine::vary_voice(Voice& v) noexcept {
    if (!(pluck_vary_ > 0.0)) {
        v.vibrato_grow_time = vibrato_grow_;
        return;
    }
    // A player's hand is never the same twice: the gestures' timing and the held note's small
    // wanderings differ from note to note.
    const double w = 2.0 * pluck_vary_;
    double z[7];
    for (double& x : z) x = clamped_normal(pluck_variation_);
    v.vibrato_grow_time = std::exp(0.25 * w * z[0]) * vibrato_grow_;
    const double q = std::min(1.0, std::max(0.45, 1.0 - 0.3 * std::min(w, 1.5) + 0.08 * w * z[1]));
    v.bend_hold_time = std::min(0.6, std::max(0.15, 0.25 * std::exp(0.6 * w * z[2])));
    v.bend_damping = q;
    v.bend_omega = (2.917 * q * q - 0.4167 * q + 1.0) / (0.5 * std::exp(0.45 * w * z[3]));
    v.vibrato_rate = 4.0 * std::exp(0.12 * w * z[4]);
    v.vibrato_scale = std::exp(0.34 * w * z[5]);
    v.vibrato_delay = 0.08 * std::abs(w * z[6]);
    v.vibrato_fade = 0.1;
    v.wander = w;
    v.drift_cents = held_cents_;
    v.drift_time = held_time_;
    v.level_wander_db = held_level_db_;
    v.rng = korvane_base::SplitMix64(pluck_variation_.next());
}

void StringEngine::body_knock_and_step(const pluck::Pluck& pluck, double largest) noexcept {
    if (!body_first_) return;
    if (body_knock_ > 0.0) {
        // The pick hitting the top.
        body_bursts_.add(now(), 40.0 * body_knock_ * largest);
        body_bursts_.add(now() + 1, -40.0 * body_knock_ * largest);
    }
    if (body_step_ > 0.0) {
        // The string's pull on the bridge let go at once: a step that relaxes over 50 ms.
        double sum = 0.0;
        for (const auto& p : pluck.partials) sum += p.amp;
        const double tau = 0.05 * rate_;
        const double rise = std::max(0.001 * rate_, 1.0);
        const auto n = korvane_base::saturating_cast<std::uint64_t>(8.0 * tau);
        for (std::uint64_t k = 0; k < n; ++k) {
            const double x = static_cast<double>(k);
            double y = -body_step_ * sum * std::exp(-x / tau);
            if (x < rise) y *= 0.5 - 0.5 * std::cos(std::numbers::pi * x / rise);
            body_bursts_.add(now() + k, y);
        }
    }
}

void StringEngine::sympathy(const pluck::Pluck& note, std::size_t played, std::uint8_t velocity) noexcept {
    const auto& open = setup_.strings.open_notes;
    for (std::size_t s = 0; s < open.size(); ++s) {
        if (s == played) continue;
        const bool free = std::ranges::none_of(
            voices_, [&](const Voice& v) { return v.string == s && !v.released && !v.incidental; });
        if (!free) continue;
        const auto key = static_cast<std::uint8_t>(std::clamp(open[s], 0, 127));
        setup_.pluck_into(key, velocity, s, rate_, {}, open_pluck_);
        // An open string takes up the partials of the note that it shares within 1.2 %.
        kept_pluck_.partials.clear();
        for (const auto& p : open_pluck_.partials) {
            for (const auto& g : note.partials) {
                if (std::abs(p.freq - g.freq) > 0.012 * g.freq) continue;
                kept_pluck_.partials.push_back({p.freq, std::abs(g.amp) * string_sympathy_ * 0.05, p.decay});
                break;
            }
        }
        if (kept_pluck_.partials.empty()) continue;
        for (auto& v : voices_)
            if (v.sympathetic && v.string == s) release(v, kStopRate);
        kept_pluck_.twin_share = open_pluck_.twin_share;
        kept_pluck_.twin_ratio = open_pluck_.twin_ratio;
        kept_pluck_.twin_decay = open_pluck_.twin_decay;
        kept_pluck_.glide = open_pluck_.glide;
        kept_pluck_.release = open_pluck_.release;
        kept_pluck_.life = open_pluck_.life;
        kept_pluck_.seed = open_pluck_.seed;
        Voice& v = new_voice(key, s, kept_pluck_);
        v.released = true;
        v.incidental = true;
        v.sympathetic = true;
    }
}

std::size_t StringEngine::choose_string(const pluck::Setup& setup, std::uint8_t key) noexcept {
    const auto& open = setup.strings.open_notes;
    setup.strings.candidates_into(key, candidates_);
    const double h = hand_;
    const double home = setup.strings.hand_position;
    std::size_t best = candidates_.front();
    double best_cost = 0.0;
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
        const std::size_t s = candidates_[i];
        const double f = static_cast<double>(static_cast<int>(key) - open[s]);
        // Open strings cost the reach back from a hand up the neck; fretted notes the stretch
        // beyond four frets of the hand, or the move back towards the nut.
        double cost = f == 0.0 ? 0.5 * std::max(h - 3.0, 0.0) : std::max(f - h - 3.0, 0.0) + std::max(h - f, 0.0);
        bool busy = false;
        for (const auto& v : voices_) busy = busy || (v.string == s && !v.released);
        for (const auto& st : strikes_) busy = busy || st.string == s;
        if (busy) cost += kBusyCost;
        cost += 0.1 * std::abs(f - home - 1.5);
        if (i == 0 || cost < best_cost) {
            best = s;
            best_cost = cost;
        }
    }
    const double f = static_cast<double>(static_cast<int>(key) - open[best]);
    if (f >= 1.0 && f <= 24.0) {
        const double moved = std::max(f - 3.0, std::min(h, f));
        // A hand shifting up or down the neck drags its finger over the string on the way.
        if (std::abs(moved - h) >= 2.0) squeak(best, h + f - moved, f, 0.1 + 0.03 * std::abs(moved - h), false);
        hand_ = moved;
    }
    return best;
}

void StringEngine::stop_for(std::uint8_t key, std::size_t string, bool strike) noexcept {
    if (!keys_mode_) {
        // One string sounds one note: whatever it rang stops within 20 ms.
        for (auto& v : voices_)
            if (v.string == string) release(v, kStopRate);
        if (!strike) std::erase_if(strikes_, [&](const Strike& s) { return s.string == string; });
        return;
    }
    for (auto& v : voices_) {
        if (v.incidental) continue;
        if (v.key == key || (strike && v.strummed && v.string == string)) release(v, kStopRate);
    }
    // Every key its own note, but not without end: the oldest undamped ones give way.
    const auto counted = [](const Voice& v) { return !v.incidental && !(v.damping >= kStopRate); };
    std::size_t count = static_cast<std::size_t>(std::count_if(voices_.begin(), voices_.end(), counted));
    while (count > kKeysModeVoices) {
        Voice* oldest = nullptr;
        for (auto& v : voices_)
            if (counted(v) && (!oldest || v.age > oldest->age)) oldest = &v;
        release(*oldest, kStopRate);
        --count;
    }
}

Voice& StringEngine::new_voice(std::uint8_t key, std::size_t string, const pluck::Pluck& pluck) {
    if (spare_voices_.empty() && !voices_.empty()) {
        // Every reserved voice sounds: the quietest released one (else the quietest of all) gives
        // its place and storage, and moves to the back, where a new voice would stand.
        const bool any_released = std::ranges::any_of(voices_, [](const Voice& v) { return v.released; });
        auto quietest = voices_.end();
        double lowest = std::numeric_limits<double>::infinity();
        for (auto it = voices_.begin(); it != voices_.end(); ++it) {
            if (any_released && !it->released) continue;
            double level = 0.0;
            const auto re = std::as_const(it->oscs).re(), im = std::as_const(it->oscs).im();
            for (std::size_t i = 0; i < re.size(); ++i) level += std::sqrt(re[i] * re[i] + im[i] * im[i]);
            if (quietest == voices_.end() || level < lowest) {
                quietest = it;
                lowest = level;
            }
        }
        std::rotate(quietest, quietest + 1, voices_.end());
        Voice& v = voices_.back();
        v.assign(key, string, pluck);
        return v;
    }
    if (spare_voices_.empty()) return voices_.emplace_back(key, string, pluck);
    Voice& v = voices_.emplace_back(std::move(spare_voices_.back()));
    spare_voices_.pop_back();
    v.assign(key, string, pluck);
    return v;
}

}  // namespace korvane_core::stream::strings
