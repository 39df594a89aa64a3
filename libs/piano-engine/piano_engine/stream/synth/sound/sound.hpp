#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "piano_engine/params/params.hpp"
#include "piano_engine/pluck/pluck_setup.hpp"
#include "piano_engine/render/quality.hpp"
#include "piano_engine/stream/conv.hpp"
#include "piano_engine/stream/synth/engine.hpp"
#include "piano_engine/stream/synth/ahead/prepare.hpp"
#include "piano_engine/stream/synth/bank/ring_parts.hpp"
#include "piano_engine/sympathetic/string_table.hpp"

// What a piano engine is made of that depends only on its sound (the knob set, the rate, the
// quality, the seed and the pluck set-up) and never changes once made: the resolved knobs, the
// note model with its store of felt-hammer tables, the spectra of the body's impulse responses
// that its convolvers read and the body's response per frequency, the level law, the velocity
// gains, the sympathetic strings' tables and the note-time settings. Every engine of a sound reads the one made for the process (see
// SoundShare); an engine adds only what it plays with: its convolvers' running state, voices,
// room, microphones, look-ahead and the rest of its state.
//
// Threads: made on a building thread (allocates; the dynamics are measured on a thread of their
// own meanwhile, which plays the measurement on three more; the body's second channel is made on
// a thread of its own and the level law on four), then read from any thread. The note model's strike tables
// are the one thing that changes afterwards, through their lock-free cache.
namespace piano_engine::stream::synth {

struct Sound {
    // The knobs resolved once (see resolve_knobs): what the engine's own stages are built from.
    params::Params knobs;
    // What strikes are made from: the note model (the twice-resolved knobs), its limits, the
    // microphone weights, the body response, the level law and the velocity gains.
    StrikeInputs strikes;
    // What strikes, voices and segments read.
    NoteSettings settings;
    // What the convolvers of the body's impulse responses, channels 0 and 1, make of them.
    std::array<std::shared_ptr<const conv::Convolver::Head>, 2> body_heads;
    // The sympathetic strings, at Final when `resonance` or `string_ring` asks for them: the
    // strings that ring along, each key's damper strength and what each string's rings share.
    std::shared_ptr<const sympathetic::StringTable> strings;
    std::array<float, model::KEYS> damper_strengths{};
    std::shared_ptr<const RingPartsTable> ring_parts;
    // What the sound holds at most, in bytes: its largest parts (the body's spectra, the room of
    // the felt-hammer store, the sympathetic tables), for the share's bound on sounds kept waiting.
    std::size_t bytes = 0;
};

// The text that names everything a sound depends on: the knob set's text, the rate in its
// shortest form, the quality's name, the seed and the pluck set-up ("struck" without one),
// "|" between them.
std::string sound_key(const params::Params& knobs, double rate, render::QualityLevel quality, std::uint64_t seed,
                      const std::optional<pluck::PluckSetup>& pluck);

// Makes a sound afresh, reading its body responses and level law from their cache file when that
// holds them whole and keeping them there otherwise (see kept_sound.hpp). They depend on none of
// the knobs that act after the strings, so the file is named by the sound_key of the measuring
// knob set (dynamics::measuring_knobs): sounds that differ only in those share it, and a sound
// and its dynamics measurement, built at one time, make them once (see shared_parts.hpp).
Sound make_sound(const params::Params& knobs, double rate, render::QualityLevel quality, std::uint64_t seed,
                 std::optional<pluck::PluckSetup> pluck);

// The sound as the process shares it (sound_share()): the one engines play or kept since, else
// made now.
std::shared_ptr<const Sound> shared_sound(const params::Params& knobs, double rate, render::QualityLevel quality,
                                          std::uint64_t seed, std::optional<pluck::PluckSetup> pluck);

}  // namespace piano_engine::stream::synth
