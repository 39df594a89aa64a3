// Strummed chords: where the hand sits, which string plays each note, and when each is struck.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "korvane_base/numeric.hpp"
#include "korvane_core/stream/strings/engine.hpp"
#include "korvane_core/stream/strings/release.hpp"

namespace korvane_core::stream::strings {

namespace {

// Hand positions a strum may choose from: frets 0 to 21.
constexpr int kHandPositions = 22;

// A note no string can take costs as much as the worst stretch ever would.
constexpr double kUnplayed = 100.0;

// Inserting in place keeps equal elements in their order and allocates nothing.
template <typename T, typename Less>
void insertion_sort(std::vector<T>& items, Less less) noexcept {
    for (std::size_t i = 1; i < items.size(); ++i) {
        T item = items[i];
        std::size_t j = i;
        for (; j > 0 && less(item, items[j - 1]); --j) items[j] = items[j - 1];
        items[j] = item;
    }
}

}  // namespace

void StringEngine::perform() noexcept {
    if (!strum_open_) return;
    strum_open_ = false;
    if (strum_notes_.empty()) return;

    // Each key once, the first of equal keys kept.
    insertion_sort(strum_notes_, [](const StrumNote& a, const StrumNote& b) { return a.key < b.key; });
    std::size_t unique = 0;
    for (std::size_t i = 0; i < strum_notes_.size(); ++i)
        if (unique == 0 || strum_notes_[i].key != strum_notes_[unique - 1].key) strum_notes_[unique++] = strum_notes_[i];
    strum_notes_.resize(unique);

    const auto& open = setup_.strings.open_notes;
    const std::size_t strings = open.size();
    // A string whose single note still sounds keeps it, unless every key is its own note.
    for (std::size_t s = 0; s < strings; ++s) {
        string_busy_[s] = !keys_mode_ && std::ranges::any_of(voices_, [&](const Voice& v) {
            return v.string == s && !v.strummed && !v.released && !v.held && !v.incidental;
        });
    }

    // The hand position that frets the chord most comfortably, near where the hand is and near
    // its home.
    double best_total = 0.0;
    int best_hand = -1;
    for (int h = 0; h < kHandPositions; ++h) {
        double cost = 0.0;
        std::size_t lowest = 0;
        for (std::size_t i = 0; i < strum_notes_.size(); ++i) {
            std::size_t chosen = kNoString;
            double chosen_cost = 0.0;
            for (std::size_t s = lowest; s < strings; ++s) {
                const int f = static_cast<int>(strum_notes_[i].key) - open[s];
                if (f < 0 || f > 24 || string_busy_[s]) continue;
                const double fret = static_cast<double>(f);
                const double hand = static_cast<double>(h);
                const double c = f == 0 ? 0.0 : std::max(hand - fret, 0.0) + std::max(fret - hand - 3.0, 0.0);
                if (chosen == kNoString || c < chosen_cost) {
                    chosen = s;
                    chosen_cost = c;
                }
            }
            strum_trial_[i] = chosen;
            if (chosen == kNoString) {
                cost += kUnplayed;
            } else {
                cost += 4.0 * chosen_cost;
                lowest = chosen + 1;
            }
        }
        const double hand = static_cast<double>(h);
        const double total = cost + 0.5 * std::abs(hand - hand_) + 0.1 * std::abs(hand - setup_.strings.hand_position);
        if (best_hand < 0 || total < best_total) {
            best_total = total;
            best_hand = h;
            std::copy_n(strum_trial_.begin(), strum_notes_.size(), strum_best_.begin());
        }
    }

    // The played notes, in key order; the strings they meet.
    bool fretted = false;
    std::fill(string_struck_.begin(), string_struck_.end(), 0);
    strum_played_.clear();
    for (std::size_t i = 0; i < strum_notes_.size(); ++i) {
        const std::size_t s = strum_best_[i];
        if (s == kNoString) continue;
        strum_played_.push_back({strum_notes_[i].key, strum_notes_[i].velocity, s});
        string_struck_[s] = true;
        fretted = fretted || static_cast<int>(strum_notes_[i].key) - open[s] > 0;
    }
    // A chord of open strings leaves the hand where it was.
    if (fretted) hand_ = static_cast<double>(best_hand);

    // A finger tick or a sympathetic ring just started on a struck string is swept away by the
    // stroke.
    const auto window = korvane_base::saturating_cast<std::uint64_t>(0.02 * rate_);
    remove_voices_if(
        [&](const Voice& v) { return v.incidental && v.age <= window && v.string < strings && string_struck_[v.string]; });

    if (let_ring_lift_) lift_fingers();

    // A string let go just now rings on when the stroke meets it again; strummed strings the
    // stroke misses are stopped by the hand.
    for (auto& v : voices_) {
        const bool struck = v.string < strings && string_struck_[v.string];
        if (struck && v.released_at <= now() && now() - v.released_at <= window) {
            v.released = false;
            v.damping = 0.0;
            v.released_at = kNever;
        } else if (!struck && v.strummed && !v.released) {
            release(v, kStrumStopRate);
        }
    }
    strikes_.clear();

    // The stroke: one string after the other, quicker when harder, softer as it goes.
    const double n = static_cast<double>(std::max<std::size_t>(2, strings));
    const bool from_top = (strum_flags_ & 1) != 0;
    const auto position = [&](std::size_t s) {
        return from_top ? n - 1.0 - static_cast<double>(s) : static_cast<double>(s);
    };
    double lo = 0.0, hi = 0.0;
    for (std::size_t i = 0; i < strum_played_.size(); ++i) {
        const double p = position(strum_played_[i].string);
        lo = i == 0 ? p : std::min(lo, p);
        hi = i == 0 ? p : std::max(hi, p);
    }
    std::uint8_t art = midi::Art::pluck, extra = 0;
    if (strum_style_ == 1) {
        art = midi::Art::palm_mute;
        extra = 90;
    } else if (strum_style_ == 2) {
        art = midi::Art::dead;
    }
    for (const auto& note : strum_played_) {
        const double p = position(note.string);
        const double v = static_cast<double>(std::max<std::uint8_t>(note.velocity, 1));
        const double delay = (p - lo) * std::sqrt(64.0 / v) * strum_spread_ / (n - 1.0);
        Strike strike;
        strike.time = now() + korvane_base::saturating_cast<std::uint64_t>(std::round(delay * rate_));
        strike.string = note.string;
        strike.level_db = lo < hi ? -strum_fall_ * (p - lo) / (hi - lo) : 0.0;
        strike.key = note.key;
        strike.velocity = note.velocity;
        strike.extra = extra;
        strike.art = art;
        strikes_.push_back(strike);
    }
    insertion_sort(strikes_, [](const Strike& a, const Strike& b) { return a.time < b.time; });
}

}  // namespace korvane_core::stream::strings
