#pragma once
#include <cstddef>
#include <span>

#include "piano_engine/stream/synth/voices/voice.hpp"

// A voice's partials over one stretch: each partial's rotation for the key's damping and the
// voice's bend, the strands' slow motion and grain every 512 samples of the voice, and the
// kernel and channel each partial lands in. Runs on whichever thread renders the voice (the
// engine's rendering thread or a helper of its crew, see voice_crew.hpp); allocates nothing.
namespace piano_engine::stream::synth {

// The five channels the voice is rendered into, each at least n samples from 0.
struct VoiceChannels {
    std::span<float> left, right, left_only, right_only, share;
};

// The rotation of a partial for damping d (0: damper off, 1: fully down) and bend factor
// beta = 2^(cents / 1200) - 1; caches the damped rotation in the partial.
Cx rotation_for(Osc& o, double d, double beta) noexcept;

// Renders n samples of every partial and advances their states. For each offset in `looks`
// (ascending, each inside 1..n-1), adds to the same entry of `energies` the partials' summed
// squared magnitude there, as each partial's rotation carries it from its state before that
// stretch: what the voice's states would hold had the stretch ended at that offset.
void render_partials(Voice& v, std::size_t n, double d, double beta, double rate, const VoiceChannels& ch,
                     std::span<const std::size_t> looks = {}, std::span<double> energies = {}) noexcept;

}  // namespace piano_engine::stream::synth
