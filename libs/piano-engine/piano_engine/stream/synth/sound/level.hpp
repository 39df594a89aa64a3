#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "piano_engine/model/partial.hpp"
#include "piano_engine/regulate/body_response.hpp"
#include "piano_engine/stream/synth/oscillators/osc_lanes.hpp"

// How loud a strike comes out through the body, and the gain that brings it to where the keys
// around it sit. Computed at each strike on the engine's rendering thread, and by the level
// law's measuring threads at construction.
namespace piano_engine::stream::synth {

// The velocities at which the level law is measured, the columns of its table.
inline constexpr std::array<std::uint8_t, 5> LAW_VELOCITIES = {20, 45, 70, 95, 120};
using LawRow = std::array<double, 5>;

// A note's early level in dB through the body: its first half second, beats included.
// Allocates the energy records.
double early_level(const regulate::BodyResponse& body, std::span<const model::Partial> partials,
                   std::span<const Weights> weights, std::span<const float> shares);
// The lists early_level works in, for a caller that must not allocate: it then allocates nothing
// while they have room for the partials.
struct LevelScratch {
    std::vector<regulate::EnergyRecord> records;
    std::vector<regulate::BodyResponse::EnergyTerm> terms;
};
double early_level(const regulate::BodyResponse& body, std::span<const model::Partial> partials,
                   std::span<const Weights> weights, std::span<const float> shares, LevelScratch& scratch);

// Where a velocity falls among the law's columns: the segment below it and the share of the
// way to the next (extrapolating half a segment at most).
struct LawPlace {
    std::size_t segment = 0;
    double t = 0;
};
LawPlace law_place(std::uint8_t velocity) noexcept;

// The gain toward the law's level for an early level E, held to 0.4..2.5 and raised to
// `regulation`.
double law_gain(const LawRow& row, std::uint8_t velocity, double early_db, double regulation) noexcept;

// Without a law: the gain that keeps the body from adding or taking energy, from the partials'
// energies and their weights, held and raised the same way. A partial in the response's last
// bin or beyond does not count.
double ratio_gain(const regulate::BodyResponse& body, std::span<const model::Partial> partials,
                  std::span<const Weights> weights, double regulation) noexcept;

}  // namespace piano_engine::stream::synth
