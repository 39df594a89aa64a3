#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "piano_engine/model/model.hpp"
#include "piano_engine/model/partial.hpp"
#include "piano_engine/pluck/pluck_setup.hpp"
#include "piano_engine/render/quality.hpp"
#include "piano_engine/stream/conv.hpp"

// The body an engine's strings sound through: the soundboard and case of the piano, or a guitar
// body when the strings are plucked. Built once per sound while its first engine is constructed
// (see synth/sound/sound.hpp), on the building thread; everything here allocates its result.
namespace piano_engine::stream::body {

// Body modes at Final quality, and at Draft and Regular.
inline constexpr std::size_t FINAL_MODES = 320;
inline constexpr std::size_t PLAIN_MODES = 80;

// The measured guitar's body modes for a pluck set-up voiced "nylon" or "steel"; empty otherwise.
std::vector<model::Partial> guitar_modes(std::span<const double> knobs, const std::optional<pluck::PluckSetup>& pluck);

// The body's impulse responses of channels 0 and 1 from the once-resolved knobs, the engine seed
// and the note model's soundboard and pluck set-up. A piano's two channels are made at once, the
// second on a thread of its own.
std::array<std::vector<float>, 2> responses(std::span<const double> knobs, double rate, std::uint64_t seed,
                                            render::QualityLevel quality, const model::Model& model);

// What each channel's convolver makes of its response, for the engines of a sound to share, and
// with every sound whose body is the same (shared_heads.hpp).
std::array<std::shared_ptr<const conv::Convolver::Head>, 2> body_heads(const std::array<std::vector<float>, 2>& responses);

// One convolver per channel over its response's head.
std::array<conv::Convolver, 2> body_convolvers(const std::array<std::shared_ptr<const conv::Convolver::Head>, 2>& heads);

}  // namespace piano_engine::stream::body
