#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "korvane_core/eq/eq.hpp"
#include "korvane_core/midi/event_kind.hpp"
#include "korvane_core/stream/engine.hpp"
#include "orvik/amp.hpp"
#include "piano_engine/stream/synth/engine.hpp"

// The piano render engine played as one of the system's engines: the system's events become the
// piano engine's own words, the string articulations a sound sends ahead of its notes become
// note-offs, velocity changes, timed releases, pitch movements and harmonics, and each block the
// engine renders goes through the optional amplifier, the output equaliser and the output gain.
//
// It lives beside the piano engine rather than in the core library because it holds one: the
// core knows engines only through the interface.
//
// Threads. Built on an engine-building thread (the sound set-up assembles it from an engine it
// has built); every list here is reserved then, and the piano engine's look-ahead workers are
// started then (for struck and plucked strings alike), so that the first announcement does not
// start them on the rendering thread. Afterwards one rendering thread at a
// time calls the interface: `event`, `process`, `process_piece`, `idle`, `active_voices` and
// `prefetch` allocate nothing, free nothing and take no lock, strikes included (see
// piano_engine::stream::synth::SynthEngine). Requests and pitch movements are held at most one a
// key, within their reserves; storage grows only past 1024 timed releases waiting (a key struck
// again and again with a timed release and never let go). Destruction belongs to a control
// thread; it joins the look-ahead's workers.
namespace korvane_core::stream::piano {

// The pitch movement of one struck, unreleased key.
struct Moving {
    double amount = 0;           // the articulation's amount / 127; 0 for a plain note
    std::uint64_t elapsed = 0;   // frames since the note on, advanced after every block
    double target = 0;           // bend target in cents, from bend events
    double current = 0;          // the bend in cents as smoothed so far
    double slide = 0;            // starting offset of a slide in semitones; 0: no slide
    double slide_time = 0;       // seconds over which the slide returns to 0
    std::uint8_t key = 0;        // MIDI note
    std::uint8_t art = 0;        // 7 bend, 8 vibrato, 9 growing vibrato, 5 slide, 6 slide-in; 0 plain

    bool operator==(const Moving&) const = default;
};

class PianoStrings final : public Engine {
public:
    // An articulation that arrived ahead of its note.
    struct ArtRequest {
        std::uint8_t code = 0;
        std::uint8_t key = 0;
        std::uint8_t amount = 0;
        bool operator==(const ArtRequest&) const = default;
    };
    // A note off the adapter sends itself, `frames` from the start of the coming block.
    struct Release {
        std::uint8_t key = 0;
        std::uint64_t frames = 0;
        bool operator==(const Release&) const = default;
    };

    // `gain` is linear; `vibrato_grow` in seconds; `open_notes` the plucked set-up's open strings
    // in string order (for harmonics), empty for the piano.
    PianoStrings(piano_engine::stream::synth::SynthEngine synth, std::optional<orvik::Amp> amp,
                 std::optional<eq::Eq> eq, float gain, double rate, double vibrato_grow,
                 std::vector<std::uint8_t> open_notes);

    void event(std::size_t offset, midi::EventKind kind) noexcept override;
    void process(std::span<float> left, std::span<float> right) noexcept override;
    // True: each render call says whether it is a block or a piece, so nothing is kept.
    bool pieces() override;
    void process_piece(std::span<float> left, std::span<float> right) noexcept override;
    bool idle() noexcept override;
    std::size_t active_voices() noexcept override;
    void prefetch(std::uint8_t note, std::uint8_t velocity) override;
    void ring_out() noexcept override;
    std::unique_ptr<Unneeded> unneeded() noexcept override;
    void live(bool live) noexcept override;

    // Read-only views for tests and front ends.
    const piano_engine::stream::synth::SynthEngine& synth() const noexcept { return synth_; }
    const std::vector<ArtRequest>& arts() const noexcept { return arts_; }
    const std::vector<Moving>& moves() const noexcept { return moves_; }
    const std::vector<Release>& releases() const noexcept { return releases_; }
    const std::vector<std::uint8_t>& open_notes() const noexcept { return open_notes_; }
    bool has_amp() const noexcept { return amp_.has_value(); }
    bool has_eq() const noexcept { return eq_.has_value(); }
    float gain() const noexcept { return gain_; }
    double vibrato_grow() const noexcept { return vibrato_grow_; }

private:
    void note_on(std::size_t offset, std::uint8_t key, std::uint8_t velocity) noexcept;
    void note_off(std::size_t offset, std::uint8_t key) noexcept;
    // Before each render call: pitch movements onto the voices, due releases onto the queue.
    void step(std::size_t frames) noexcept;
    // After each render call: amplifier, equaliser, gain over the rendered frames.
    void finish(std::span<float> left, std::span<float> right) noexcept;
    void render(std::span<float> left, std::span<float> right, std::size_t frames, bool piece) noexcept;
    void queue(std::size_t offset, piano_engine::midi::EventKind word) noexcept;

    piano_engine::stream::synth::SynthEngine synth_;
    std::optional<orvik::Amp> amp_;
    std::optional<eq::Eq> eq_;
    float gain_;
    double rate_;
    double vibrato_grow_;
    std::vector<std::uint8_t> open_notes_;
    std::vector<ArtRequest> arts_;
    std::vector<Moving> moves_;
    std::vector<Release> releases_;
    std::vector<double> mono_;
};

}  // namespace korvane_core::stream::piano
