#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "piano_engine/model/model.hpp"
#include "piano_engine/model/note_scratch.hpp"
#include "piano_engine/residual/residual.hpp"
#include "piano_engine/regulate/body_response.hpp"
#include "piano_engine/stream/synth/sound/level.hpp"
#include "piano_engine/stream/synth/mic_weights.hpp"
#include "piano_engine/stream/synth/oscillators/osc.hpp"
#include "piano_engine/sympathetic/drives.hpp"

// The costly part of a strike: the note's description and its partials as oscillators, placed on
// the microphones, with their body shares and the note's level correction. It depends on the key,
// velocity, soft pedal, note seed, string and harmonic of the strike and on what the engine fixed
// at construction, never on what else sounds, so the render thread may make it at the strike or
// take it made by a look-ahead worker: the same inputs give the same bits on either. Where the
// strike sets the other strings ringing by the ring model, the note's drives of those strings
// (its partials merged into tones, sorted by frequency) are part of it too.
//
// Threads: StrikeInputs is made once per engine and then read by the render thread and the
// workers at once. prepare_voice runs on any thread with a scratch of its own; with a scratch made
// for the engine's limits (PrepareScratch's constructor, which allocates) and an output with room
// for the largest note, it allocates, frees and locks nothing.
namespace piano_engine::stream::synth {

// A natural harmonic waiting for the next strike of its key in the plucked mode.
struct Harmonic {
    std::uint64_t string;
    std::uint8_t key;
    std::uint8_t open_note;
    std::uint64_t node;
    bool operator==(const Harmonic&) const = default;
};

// The string and fret a plucked strike sounds on.
using Choice = std::pair<std::size_t, std::uint8_t>;

// What the engine fixed at construction that a strike's voice is made from.
struct StrikeInputs {
    std::shared_ptr<const model::Model> model;
    model::NoteLimits limits;
    double rate = 0;
    std::uint64_t seed = 0;  // the engine seed
    WeightSettings weights;
    bool key_phases = false;
    float share_boost = 1;
    double regulation = 0;
    std::uint32_t even_mode = 0;
    std::optional<regulate::BodyResponse> body_response;
    std::optional<std::array<LawRow, model::KEYS>> level_law;
    // The gain of each velocity, when the engine measured its dynamics.
    std::optional<std::array<float, 128>> velocity_gains;
    // Whether a strike sets the other strings ringing by the ring model, from its drives.
    bool ring_drives = false;
    // The room every list a strike fills is given: the partial records of the sound's largest
    // note (model::most_partials) and the residual samples a voice holds at once on each side
    // (residual_room).
    std::size_t most_partials = 0;
    std::size_t most_residual = 0;
    // The partial records of each key's largest note (model::most_partials_of_key), at most
    // most_partials: a list prepared for a key is mapped only that far, so that a voice that takes
    // it over holds pages for its own key's notes rather than for the sound's largest.
    std::array<std::size_t, model::KEYS> key_partials{};
    // The longest pick tap a strike renders (s), 0 where none is (model::longest_pick_tap).
    double longest_tap = 0;
};

// The residual samples a voice holds at once on each side: a rendered residual whole (a
// guitar's pick tap, `rendered` samples), a described one only from the sample being played to
// the end of the longest piece the engine renders, with the hop the stream overshoots by.
std::size_t residual_room(std::size_t rendered) noexcept;

// A strike's voice before the strike: its description and its partials, levelled, the partials
// and the residual at the velocity's gain; with StrikeInputs::ring_drives, the drives of the
// strings its partials (at the velocity's gain) set ringing, else none. The piano's residual is
// described (spec.residual_plan), not rendered: the voice renders it as it plays it, so a
// preparation costs a third of what it would; a guitar pick's tap comes rendered.
struct PreparedVoice {
    model::NoteSpec spec;
    Oscs partials;
    // How many oscillators of the room of partials are known to be mapped (see Voice::mapped): it
    // goes with the list when a voice takes the list over.
    std::size_t mapped = 0;
    std::vector<sympathetic::Drive> drives;
    // With a described residual and a stream to render it in: the stream, started, and its
    // first RESIDUAL_AHEAD samples on each side. The voice takes the stream over in exchange
    // for its own and copies the samples, so the call that sounds a strike renders none of its
    // residual's frames itself: a chord's are made on the workers with the rest of it.
    std::unique_ptr<residual::Stream> residual;
    std::vector<float> first_left, first_right;
};

// The residual samples a preparation makes ahead: the longest piece the engine renders.
inline constexpr std::size_t RESIDUAL_AHEAD = 1024;

// The working lists of prepare_voice, with room for the sound's largest note.
// `in_place`: see model::NoteScratch (the render thread's own).
struct PrepareScratch {
    PrepareScratch(const StrikeInputs& in, bool in_place);
    model::NoteScratch note, reference_note;
    model::NoteSpec reference;
    std::vector<Weights> weights, reference_weights;
    std::vector<float> shares, reference_shares;
    std::vector<std::size_t> order, merge;
    LevelScratch level;
    std::vector<sympathetic::Source> sources;
    std::vector<std::uint32_t> drive_order;
};

// Room in `out` for the sound's largest note, and a residual stream with room for its first
// samples.
void reserve(PreparedVoice& out, const StrikeInputs& in);

// Whether preparations on these inputs come with residual samples (a guitar pick's tap), so
// that the lists handed over need room for them; the piano's residual comes described.
bool residual_lists(const StrikeInputs& in) noexcept;

// Room in `out` for the largest note, its residual lists included where residual_lists says,
// every page mapped: lists a voice can take over in place of its own (a voice's own lists have
// that room, so that its later preparations in place fill them without allocating). Allocates.
void reserve_for_hand_over(PreparedVoice& out, const StrikeInputs& in);
// Room in `out` for the largest note as reserve_for_hand_over gives it, with no page mapped and no
// residual stream: for lists that stay with the thread that fills them (a look-ahead worker), which
// maps those a voice takes over with map_for_hand_over. Allocates.
void reserve_unmapped(PreparedVoice& out, const StrikeInputs& in);
// The oscillators a list for strikes of key index `key` is known mapped for: the key's largest
// note's (StrikeInputs::key_partials), or the sound's largest where the key is out of range.
std::size_t partials_room(const StrikeInputs& in, std::size_t key) noexcept;
// Maps the pages of the lists of `out` that a voice takes over, on the calling thread: those a
// rendering thread may fill later. Its oscillators' room is mapped as far as strikes of key index
// `key` fill it (partials_room) and the rest given back, so that out.mapped says exactly that far
// and a voice that takes the list over holds no more than a strike made in place of that key
// would; its residual lists, where residual_lists says, are mapped whole. The entries it holds
// are kept. The lists the preparation keeps (the description's) get their pages as the calling
// thread fills them.
void map_for_hand_over(PreparedVoice& out, const StrikeInputs& in, std::size_t key);
// The same for lists a preparation has filled or is about to fill: allocates only where one
// lacks that room (a residual the scratch rendered into a list of its own making, or a
// preparation not yet given a residual stream).
void keep_room_for_hand_over(PreparedVoice& out, const StrikeInputs& in);

// The voice of the strike of key index `key` (0..87) sounding MIDI `note` (the key's own, or the
// open string's for a harmonic) on `choice` (plucked) at `node`, into `out`. The residual lists
// of out.spec are lent from the scratch (see model::Model::note_into).
void prepare_voice(const StrikeInputs& in, PrepareScratch& scratch, PreparedVoice& out, std::size_t key, std::uint8_t note,
                   std::uint8_t velocity, bool soft, std::uint64_t note_seed, std::optional<Choice> choice, std::uint64_t node,
                   const std::optional<Harmonic>& harmonic);

}  // namespace piano_engine::stream::synth
