#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "piano_engine/model/model.hpp"
#include "piano_engine/params/params.hpp"

namespace piano_engine::model {

// Makes the note model of one engine from its twice-resolved knobs, rate and seed and the strand
// layout and voice curves made from the same knobs: the age records, the unison detuning of every
// string, the soundboard modes and curve, the per-key knob lists and the per-key level factors
// (measured without the pluck set-up, which is moved in last). Runs on the constructing thread
// and allocates; equal arguments give equal models.
std::unique_ptr<Model> build_model(const params::Params& knobs, double rate, std::uint64_t seed,
                                   std::optional<pluck::PluckSetup> pluck, strands::Strands strands, voice::Voice voice);

// The parts of build_model, for the engine's construction and its tests.
std::vector<AgeRecord> age_records(std::span<const double> knobs);
std::vector<std::vector<double>> unison_detuning(std::span<const double> knobs, std::uint64_t seed,
                                                 std::span<const AgeRecord> age);
std::vector<SoundboardMode> soundboard_modes(double size, std::uint64_t seed);
std::vector<CurvePoint> soundboard_curve(std::span<const SoundboardMode> modes);

}  // namespace piano_engine::model
