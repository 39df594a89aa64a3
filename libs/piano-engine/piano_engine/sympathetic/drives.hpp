#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "piano_engine/model/partial.hpp"

// What sets the strings ringing: the sounding partials of a struck note (or of a voice when the
// sustain pedal goes down), gathered into driving tones.
//
// Called on the engine's rendering thread at a strike and at a pedal press. Every result goes
// into a list the caller keeps, so once those lists have grown nothing here allocates.
namespace piano_engine::sympathetic {

// One sounding partial as the strings hear it.
struct Source {
    double frequency = 0;  // Hz
    double amplitude = 0;
    double decay = 0;  // 1/s
    double phase = 0;  // rad
};

// A driving partial's contribution: amplitude, decay (1/s) and phase (rad); (0, 0, 0) is none.
struct Component {
    double amplitude = 0;
    double decay = 0;
    double phase = 0;
    friend bool operator==(const Component&, const Component&) = default;
};

// Partials within 3 cents of each other drive the strings as one tone, which keeps its two
// strongest decays: a unison's fast and slow decay both reach the strings. `first` is the
// stronger one.
struct Drive {
    double frequency = 0;  // of the lowest partial of the tone, Hz
    Component first;
    Component second;
    friend bool operator==(const Drive&, const Drive&) = default;
};

// A pitch that strikes a string and the strongest amplitude heard at it.
struct Tone {
    double frequency = 0;  // Hz
    double amplitude = 0;
    friend bool operator==(const Tone&, const Tone&) = default;
};

// The drives of `sources`: those with an amplitude above 0 and a decay of at most 25 /s (faster
// ones die before a string can answer), in ascending frequency. `order` is scratch.
void drives(std::span<const Source> sources, std::vector<std::uint32_t>& order, std::vector<Drive>& out);

// The partials with an amplitude above 0, in ascending frequency, those within 3 cents of the
// last kept tone raising its amplitude to theirs when louder. `order` is scratch.
void merge(std::span<const model::Partial> partials, std::vector<std::uint32_t>& order, std::vector<Tone>& out);

// Whether two frequencies lie less than `cents` apart.
bool within_cents(double f, double g, double cents) noexcept;

// Sorts `order` (indices into some list) by `before` on the indexed items, equal items keeping
// their index order: a stable sort that allocates nothing.
template <class Before>
void sort_stably(std::span<std::uint32_t> order, Before before);

}  // namespace piano_engine::sympathetic

#include <algorithm>

template <class Before>
void piano_engine::sympathetic::sort_stably(std::span<std::uint32_t> order, Before before) {
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (before(a, b)) return true;
        if (before(b, a)) return false;
        return a < b;
    });
}
