#include "korvane_core/stream/piano.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "korvane_base/numeric.hpp"
#include "korvane_base/reserve_touched.hpp"

namespace korvane_core::stream::piano {

namespace {

using korvane_core::midi::Art;
using PianoWord = piano_engine::midi::EventKind;

// The piano has keys for MIDI notes 21 to 108 only; anything else would index past its tables.
constexpr std::uint8_t LOWEST_KEY = 21, HIGHEST_KEY = 108;
constexpr bool on_keyboard(std::uint8_t note) noexcept { return note >= LOWEST_KEY && note <= HIGHEST_KEY; }

// Natural harmonics the adapter looks for, in the order it looks: the interval above an open
// string and the node that sounds it.
constexpr std::array<std::pair<int, std::uint64_t>, 5> HARMONICS = {{{12, 2}, {19, 3}, {24, 4}, {28, 5}, {31, 6}}};

constexpr std::size_t KEYS = HIGHEST_KEY - LOWEST_KEY + 1;
constexpr std::size_t RELEASE_RESERVE = 1024;

}  // namespace

PianoStrings::PianoStrings(piano_engine::stream::synth::SynthEngine synth, std::optional<orvik::Amp> amp,
                           std::optional<eq::Eq> eq, float gain, double rate, double vibrato_grow,
                           std::vector<std::uint8_t> open_notes)
    : synth_(std::move(synth)),
      amp_(std::move(amp)),
      eq_(std::move(eq)),
      gain_(gain),
      rate_(rate),
      vibrato_grow_(vibrato_grow),
      open_notes_(std::move(open_notes)) {
    // A new request or record of a key replaces its older one. Every page is mapped here, so that
    // the first notes after a sound switch meet none for the first time.
    korvane_base::reserve_touched(arts_, KEYS);
    korvane_base::reserve_touched(moves_, KEYS);
    korvane_base::reserve_touched(releases_, RELEASE_RESERVE);
    korvane_base::reserve_touched(mono_, BLOCK_FRAMES);
    // Whoever renders this announces notes from its sound thread: the workers start here.
    synth_.start_ahead();
}

void PianoStrings::queue(std::size_t offset, PianoWord word) noexcept { synth_.event(offset, word); }

void PianoStrings::event(std::size_t offset, midi::EventKind kind) noexcept {
    using Tag = midi::EventKind::Tag;
    switch (kind.tag()) {
        case Tag::NoteOn:
            if (!on_keyboard(kind.key())) return;
            // Velocity 0 is how running status says "key up": it must damp the key.
            if (kind.velocity() == 0) note_off(offset, kind.key());
            else note_on(offset, kind.key(), kind.velocity());
            return;
        case Tag::NoteOff:
            if (on_keyboard(kind.key())) note_off(offset, kind.key());
            return;
        case Tag::Sustain: queue(offset, PianoWord::sustain(kind.value())); return;
        case Tag::Sostenuto: queue(offset, PianoWord::sostenuto(kind.value())); return;
        case Tag::Soft: queue(offset, PianoWord::soft(kind.value())); return;
        case Tag::Articulation: {
            const std::uint8_t key = kind.key();
            if (!on_keyboard(key)) return;
            std::erase_if(arts_, [key](const ArtRequest& a) { return a.key == key; });
            arts_.push_back({kind.art().code, key, kind.amount()});
            return;
        }
        case Tag::Bend: {
            const std::uint8_t key = kind.key();
            const auto m = std::find_if(moves_.begin(), moves_.end(), [key](const Moving& r) { return r.key == key; });
            if (m != moves_.end()) m->target = kind.cents();
            return;
        }
        case Tag::Level: queue(offset, PianoWord::level(kind.level_db())); return;
        default: return;  // strums, keys mode, lead style and unknown tags mean nothing to a piano
    }
}

void PianoStrings::prefetch(std::uint8_t note, std::uint8_t velocity) {
    if (on_keyboard(note)) synth_.prefetch(note, velocity);
}

void PianoStrings::ring_out() noexcept { synth_.ring_out(); }

std::unique_ptr<Unneeded> PianoStrings::unneeded() noexcept { return synth_.unneeded(); }

void PianoStrings::live(bool live) noexcept { synth_.set_live(live); }

void PianoStrings::note_off(std::size_t offset, std::uint8_t key) noexcept {
    std::erase_if(moves_, [key](const Moving& r) { return r.key == key; });
    std::erase_if(releases_, [key](const Release& r) { return r.key == key; });
    queue(offset, PianoWord::note_off(key));
}

void PianoStrings::note_on(std::size_t offset, std::uint8_t key, std::uint8_t velocity) noexcept {
    // The articulation waiting for this key, if any, is used up by this note.
    std::uint8_t art = Art::pluck;
    std::uint8_t amount = 0;
    bool articulated = false;
    if (const auto a = std::find_if(arts_.begin(), arts_.end(), [key](const ArtRequest& r) { return r.key == key; });
        a != arts_.end()) {
        art = a->code;
        amount = a->amount;
        articulated = true;
        arts_.erase(a);
    }
    const double A = amount / 127.0;

    // The note played before this one: legato articulations leave it.
    std::optional<std::uint8_t> previous;
    for (auto r = moves_.rbegin(); r != moves_.rend(); ++r)
        if (r->key != key) {
            previous = r->key;
            break;
        }

    double step_db = 0;
    if (articulated && (art == Art::dead || art == Art::hammer_on)) step_db = -12;
    else if (articulated && art == Art::palm_mute) step_db = -3 * A;
    const double scaled = std::round(velocity * std::pow(10.0, step_db / 40.0));
    const auto v = static_cast<std::uint8_t>(std::clamp(scaled, 1.0, 127.0));

    std::erase_if(moves_, [key](const Moving& r) { return r.key == key; });

    Moving record{.amount = A, .key = key};
    if (articulated) switch (art) {
            case Art::hammer_on:
            case Art::pull_off:
                if (previous) queue(offset, PianoWord::note_off(*previous));
                break;
            case Art::slide:
                if (previous) {
                    queue(offset, PianoWord::note_off(*previous));
                    record.slide = static_cast<double>(*previous) - static_cast<double>(key);
                    record.slide_time = std::max(A, 0.03);
                }
                break;
            case Art::slide_in:
                record.slide = amount == 0 ? -2.0 : -static_cast<double>(amount);
                record.slide_time = 0.12;
                break;
            case Art::harmonic: {
                bool found = false;
                for (const auto& [interval, node] : HARMONICS) {
                    for (std::size_t s = 0; s < open_notes_.size() && !found; ++s)
                        if (open_notes_[s] + interval == key) {
                            synth_.set_harmonic(s, key, open_notes_[s], node);
                            found = true;
                        }
                    if (found) break;
                }
                break;
            }
            default: break;
        }
    queue(offset, PianoWord::note_on(key, v));

    const auto release_after = [&](double seconds) {
        const auto frames = korvane_base::saturating_cast<std::uint64_t>(rate_ * seconds);
        releases_.push_back({key, korvane_base::add_saturating<std::uint64_t>(offset, frames)});
    };
    if (articulated && art == Art::palm_mute) release_after((1 - A) * 0.3 + 0.12);
    else if (articulated && art == Art::dead) release_after(0.03);

    if (articulated && (art == Art::bend || art == Art::vibrato || art == Art::vibrato_grow)) record.art = art;
    else if (record.slide != 0) record.art = art;
    moves_.push_back(record);
}

}  // namespace korvane_core::stream::piano
