// What each event does to the sounding strings, applied at its sample inside a block.
#include <algorithm>
#include <cmath>

#include "korvane_base/numeric.hpp"
#include "korvane_core/stream/strings/engine.hpp"
#include "korvane_core/stream/strings/release.hpp"

namespace korvane_core::stream::strings {

void StringEngine::apply(const midi::EventKind& kind) noexcept {
    using Tag = midi::EventKind::Tag;
    switch (kind.tag()) {
        case Tag::NoteOn:
            if (kind.velocity() == 0)
                note_off(kind.key());
            else
                note_on(kind.key(), kind.velocity());
            break;
        case Tag::NoteOff:
            note_off(kind.key());
            break;
        case Tag::Sustain:
            sustain_ = kind.value() >= 64;
            // Every pedal value below 64 lets the held notes go, each with its own ring time;
            // they keep the release time of their note-off.
            if (!sustain_) {
                for (auto& v : voices_)
                    if (v.held) release(v, release_rate(v));
            }
            break;
        case Tag::Articulation:
            pending_arts_[kind.key() & 127] = {kind.art().code, kind.amount(), kind.time_ms(), true};
            break;
        case Tag::Bend:
            for (auto& v : voices_)
                if (v.key == kind.key() && !v.released) v.bend_target = kind.cents();
            break;
        case Tag::Strum:
            // A new header plays what an earlier one collected.
            perform();
            strum_open_ = true;
            strum_style_ = kind.strum_style();
            strum_count_ = kind.strum_count();
            strum_flags_ = kind.strum_direction();
            strum_notes_.clear();
            break;
        case Tag::StrumOff:
            // The hand stops the chord: what was still to be struck is not, and the strummed
            // strings fall silent within 50 ms.
            strikes_.clear();
            for (auto& v : voices_)
                if (v.strummed && !v.released) release(v, kStrumStopRate);
            break;
        case Tag::Keys:
            keys_mode_ = kind.value() != 0;
            break;
        case Tag::LeadStyle:
            lead_style_ = std::min<std::uint8_t>(kind.value(), 4);
            break;
        default:
            // Sostenuto, soft pedal and channel level do not concern plucked strings; strums and
            // tags from elsewhere are not played here.
            break;
    }
}

void StringEngine::note_on(std::uint8_t key, std::uint8_t velocity) noexcept {
    ++note_starts_;
    if (strum_open_ && strum_notes_.size() < strum_count_) {
        strum_notes_.push_back({key, velocity});
        return;
    }
    recent_notes_.push({now(), velocity});
    note_on_times_[key & 127] = now() + 1;
    if (let_ring_lift_) detect_chord();
    PendingArt art = std::exchange(pending_arts_[key & 127], PendingArt{});
    play_on(key, velocity, art.art, art.extra, std::nullopt, art.amount);
}

void StringEngine::detect_chord() noexcept {
    // Note-ons less than 50 ms apart form one chord: the second of them marks a new grip.
    const std::uint64_t gap = now() > last_note_on_ ? now() - last_note_on_ : 0;
    const auto limit = korvane_base::saturating_cast<std::uint64_t>(0.05 * rate_);
    if (gap > limit)
        chord_lifted_ = false;
    else if (!chord_lifted_) {
        chord_lifted_ = true;  // once per chord: the fingers of the previous grip lift here
        lift_fingers();
    }
    last_note_on_ = now();
}

void StringEngine::note_off(std::uint8_t key) noexcept {
    if (const std::uint64_t t = note_on_times_[key & 127]; t != 0) {
        note_on_times_[key & 127] = 0;
        const std::uint64_t start = t - 1;
        const std::uint64_t length = now() > start ? now() - start : 0;
        recent_durations_.push(static_cast<double>(length) / rate_);
    }
    // A trill ends with its owner key; its voice answers to that key again, whichever note it
    // sounds, so that it is released below.
    for (std::size_t i = 0; i < trills_.size();) {
        const Trill& t = trills_[i];
        if (t.owner != key) {
            ++i;
            continue;
        }
        const auto it = std::ranges::find_if(voices_, [&](const Voice& v) {
            return v.string == t.string && (v.key == t.note_a || v.key == t.note_b) && !v.released && !v.incidental;
        });
        if (it != voices_.end()) it->key = t.owner;
        trills_.erase(trills_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    lifted_.clear();
    slide_outs_.clear();
    for (auto& v : voices_) {
        if (v.key != key || v.released || v.held) continue;
        if (v.slide_out > 0) {
            // The finger slides off down the neck, then lets go.
            const int s = std::clamp<int>(std::min<int>(v.slide_out, key), 0, 255);
            v.slide_out = 0;
            const auto to = static_cast<std::uint8_t>(key - s);
            for (double& f : v.oscs.freq()) f *= std::exp2(-static_cast<double>(s) / 12.0);
            v.key = to;
            v.released = false;
            v.held = false;
            v.recompute = true;
            v.damping = 0.0;
            v.slide_from = static_cast<double>(s);
            v.slide_length = korvane_base::saturating_cast<std::uint64_t>(kSlideOutTime * rate_);
            v.slide_elapsed = 0;
            v.release_time = std::max(v.release_time, 0.35);
            v.release_at = v.age + v.slide_length;
            v.released_at = now();
            slide_outs_.push_back({v.string, to, static_cast<double>(s)});
            continue;
        }
        if (sustain_) {
            v.held = true;
            continue;
        }
        release(v, release_rate(v));
        v.released_at = now();
        // A finger leaving a fret touches the open string.
        if (v.fretted) lifted_.push_back({v.string, v.velocity, voice_level(v) / std::max(v.level_ref, 1e-12)});
    }
    tick_lifted();
    for (const auto& slide : slide_outs_) {
        const pluck::Setup& setup = setup_for(slide.key);
        const double fret = static_cast<double>(static_cast<int>(slide.key) - setup.strings.open_notes[slide.string]);
        squeak(slide.string, fret, std::max(fret - slide.semitones, 0.0), kSlideOutTime, true);
    }
    slide_outs_.clear();
}

}  // namespace korvane_core::stream::strings
