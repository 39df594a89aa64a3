#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace piano_engine::model {

// Small questions about a key that need only knob values (a piano knob value list in table
// order: the global one or one key's). Pure; any thread.

// The damper's strength on key index k: `damper`, 0 from key index 68 up without `top_dampers`,
// squared when `damper_scale` is set.
double damper_strength(std::span<const double> knobs, std::size_t key) noexcept;

// The tone seed and how much of its character the sound takes: 0 without a seed; otherwise
// `character` / 100 up to 0.25, climbing to 1 by 0.5, then held.
std::pair<std::uint64_t, double> character_share(std::span<const double> knobs) noexcept;

// The time share in [0, 1] at which a unison's coherence falls to `target`, by 16 halvings;
// 0 for fewer than two strings or a target of 1 or more.
double unison_share(double a, double b, unsigned strings, double cross, double target) noexcept;

}  // namespace piano_engine::model
