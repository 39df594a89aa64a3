#pragma once
#include <cstddef>

#include "piano_engine/model/model.hpp"

// How many partial records a note of a model can hold, worked out from the rules that make them
// rather than by making notes: for every key and every string a strike can choose, from the key's
// fundamental and the string's inharmonicity, the partials below the rate's ceiling (up to the
// limits' count), times the strings and the records of each, with the stages the knobs switch on
// (the clang's sums, the transient, the ping's candidates, a guitar body's modes). Velocity and
// the soft pedal change only the levels, which may leave a record out but never add one, and a
// natural harmonic keeps a share of its open string's. The engine sizes every list a strike
// fills by it, so a sound pays for its own largest note rather than for the largest any sound
// could make.
//
// Threads: any; allocates nothing. The model's measured tables are read (their first reading
// loads them).
namespace piano_engine::model {

// The most records any strike of key index `key` (0..87) can give within `limits`.
std::size_t most_partials_of_key(const Model& m, const NoteLimits& limits, std::size_t key) noexcept;

// The most records any strike of the model can give within `limits`: the largest of the keys',
// and never more than NoteScratch::most_partials(limits).
std::size_t most_partials(const Model& m, const NoteLimits& limits) noexcept;

// The longest time constant (s) of the pick taps a note of the model comes with rendered (a
// measured guitar's, over the keys); 0 where every residual comes described, to be rendered as
// the note plays (NoteScratch::defer_residual).
double longest_pick_tap(const Model& m) noexcept;

// The samples on each side of the longest residual a note of the model comes with rendered: its
// longest pick tap's; 0 without one.
std::size_t most_rendered_residual(const Model& m) noexcept;

}  // namespace piano_engine::model
