// Starting a note on a string: which string, what it stops, the pluck and the new voice.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "korvane_base/numeric.hpp"
#include "korvane_core/midi/art.hpp"
#include "korvane_core/stream/strings/engine.hpp"
#include "korvane_core/stream/strings/release.hpp"

namespace korvane_core::stream::strings {

namespace {

// A string that is asked for keeps its note rather than be taken over.
constexpr double kBusyCost = 100.0;

// Voices in keys mode that may ring undamped at once; the next note damps the oldest beyond.
constexpr std::size_t kKeysModeVoices = 31;

}  // namespace

void StringEngine::play_on(std::uint8_t key, std::uint8_t velocity, std::uint8_t art, std::uint8_t extra,
                           std::optional<ChosenString> chosen, std::uint16_t amount) noexcept {
    (void)amount;
    const pluck::Setup& setup = setup_for(key);
    const double m = static_cast<double>(extra) / 127.0;

    pluck::PluckOptions options;
    if (chosen) options.level_db += chosen->level_db;

    const std::size_t string = chosen ? chosen->string : choose_string(setup, key);
    stop_for(key, string, chosen.has_value());

    setup.pluck_into(key, velocity, string, rate_, options, pluck_);
    if (velocity_gains_) pluck::scale_amps(pluck_.partials, (*velocity_gains_)[velocity & 127]);

    // A palm on the strings softens the attack's rise and damps the upper partials.
    const double palm = art == midi::Art::palm_mute ? m : 0.0;
    Voice& v = new_voice(key, string, pluck_);
    v.vibrato_grow_time = vibrato_grow_;
    v.velocity = velocity;
    v.fade_in = korvane_base::saturating_cast<std::uint64_t>(std::round((1.0 - palm) * pluck_rise_ * rate_));
    v.upper_damping = palm * 4.6 * 127.0 / 100.0;
    if (pluck_from_rest_) {
        // Each partial starts at the top of its swing rather than at its centre.
        for (auto& o : v.oscs) {
            o.im = o.re;
            o.re = 0.0;
        }
    }
    v.fretted = static_cast<int>(key) - setup.strings.open_notes[string] > 0;
    v.strummed = chosen.has_value();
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
    if (f >= 1.0 && f <= 24.0) hand_ = std::max(f - 3.0, std::min(h, f));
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
    if (spare_voices_.empty()) return voices_.emplace_back(key, string, pluck);
    Voice& v = voices_.emplace_back(std::move(spare_voices_.back()));
    spare_voices_.pop_back();
    v.assign(key, string, pluck);
    return v;
}

}  // namespace korvane_core::stream::strings
