#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "piano_engine/model/partial.hpp"
#include "piano_engine/stream/synth/oscillators/osc_lanes.hpp"

// Where each partial sits between the two channels, as a spaced pair of microphones hears a
// piano: the same in both channels in the low end, each partial with its own level difference
// and phase above a few hundred hertz. Called when a note is struck, when sympathetic strings
// are set ringing and by the level law's measurements, on any thread; fills the caller's list
// (which allocates only when it must grow) and keeps no state.
namespace piano_engine::stream::synth {

// The engine's settings the weights depend on (fixed at construction).
struct WeightSettings {
    std::uint64_t seed = 0;            // the engine seed
    std::uint64_t character_seed = 0;  // the `seed` knob
    double character_share = 0;        // 0..1: how far the draws lean toward the character's
    double stereo_spread = 0;          // 0: mono
    double stereo_low = 0;             // floor of the width, as a share of the spread
    bool even_keys = false;            // grouped weights depend on frequency alone
};

// The one-channel weights: the channel carries the partial at sqrt 2, so its power equals that
// of a partial sounding in both.
inline constexpr Weights LEFT_ONLY{1.4142135f, 0.0f, 0.0f};
inline constexpr Weights RIGHT_ONLY{0.0f, 1.4142135f, 0.0f};

// One weight triple per partial, in the partials' order, for key index `key`. Grouped weights
// (the strike passes them when the partials carry strand numbers) give partials within 0.8 % of
// a group's lowest frequency one shared triple. Same arguments, same triples.
void mic_weights(std::vector<Weights>& out, const WeightSettings& s, std::size_t key,
                 std::span<const model::Partial> partials, bool grouped);
// The same working in `order` and `merge` (the grouping's sort), which a caller that must not
// allocate keeps with room for its largest note.
void mic_weights(std::vector<Weights>& out, const WeightSettings& s, std::size_t key,
                 std::span<const model::Partial> partials, bool grouped, std::vector<std::size_t>& order,
                 std::vector<std::size_t>& merge);

}  // namespace piano_engine::stream::synth
