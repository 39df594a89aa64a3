#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "piano_engine/hammer/strike.hpp"
#include "piano_engine/model/note.hpp"
#include "piano_engine/model/strike_cache.hpp"
#include "piano_engine/ping/ping.hpp"
#include "piano_engine/residual/residual.hpp"
#include "piano_engine/voicing/voicing.hpp"

// The working storage of note preparation (Model::note_into), kept by a caller that prepares note
// after note on a thread that must not allocate, free or lock: the render engine keeps one for
// its strikes. Its constructor, on a thread that may, gives every list room for the largest note
// the limits allow at the rate and takes the FFT plan the residual needs; afterwards each
// preparation only clears and refills what it holds.
namespace piano_engine::model {

namespace note {
// One rule-made partial before the strings: frequency, amplitude, start phase.
struct Excitation {
    double frequency = 0;
    double amplitude = 0;
    double phase = 0;
};
}  // namespace note

// What a scratch renders of a note's residual for a caller whose residuals come described
// (NoteScratch::defer_residual) and only a guitar's pick tap rendered: the longest tap's time
// constant (s; 0 for none) and the samples each residual list holds (at least that tap's).
struct ResidualRoom {
    double longest_tap = 0;
    std::size_t samples = 0;
};

struct NoteScratch {
    // `in_place`: strike tables this preparation simulates are kept in the store reserved in the
    // model's cache (see StrikeCache::keep_in_place), from the scratch's own list, so only the
    // one thread that renders its engine may prepare with it; its lists' pages are mapped here,
    // so that thread meets none for the first time (another thread's scratch maps them as it
    // fills them, but for the residual lists, which go on to voices). `residual`: the room of a caller
    // that renders only taps (ResidualRoom); without it, room for a whole residual and for a tap
    // of the longest time constant the knobs allow.
    NoteScratch(const NoteLimits& limits, double rate, bool in_place = false, std::optional<ResidualRoom> residual = std::nullopt);

    // Partials a note within `limits` can hold, every stage's records together.
    static std::size_t most_partials(const NoteLimits& limits) noexcept;
    // Samples of the longest attack residual at `rate`, on each side.
    static std::size_t most_residual(double rate) noexcept;

    bool in_place = false;
    // The attack residual is described (NoteSpec::residual_plan) rather than rendered, for a
    // caller that renders it as the note is played; a guitar pick's tap is rendered still.
    bool defer_residual = false;

    // Stages 7 to 14: per partial number.
    std::vector<note::Excitation> excitation;
    std::vector<std::optional<voicing::Measured>> measured, measured_before;
    std::vector<std::array<double, 3>> first_string;
    // The felt-hammer simulation.
    std::vector<double> frequencies, sigma, shape, q, qd;
    std::vector<hammer::strike::ModeStep> modes;
    StrikeTable strike;
    // Evening, floors and tone.
    std::vector<double> slope_x, floors, curve;
    std::vector<char> fitted;
    std::vector<std::optional<double>> side, residual;
    // Unison strings and the strike's own partials.
    std::vector<std::array<double, 2>> shared_pair;
    std::vector<char> has_pair;
    std::vector<std::pair<std::size_t, double>> candidates;
    std::vector<ping::Ping::Band> bands;
    // The attack residual: rendered here, lent to the note's description (see lend_residual).
    residual::RenderScratch render;
    std::vector<float> residual_left, residual_right;

    // Takes back the residual lists a description borrowed from this scratch, so that the next
    // preparation renders into them again; the description is left without a residual.
    void take_back(NoteSpec& spec) noexcept;
};

}  // namespace piano_engine::model
