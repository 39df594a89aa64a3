#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "piano_engine/measured/strict_json.hpp"

namespace piano_engine::ping {

// [level dB, ring time s] of one band of one measured key and layer; the level is against the
// note's mean power from 0.15 s to 1 s, the ring time the time of a 60 dB fall.
using Cell = std::array<double, 2>;
using Layers = std::vector<std::vector<std::optional<Cell>>>;  // [layer][band]

// The short pitched ring of a strike's high partials, measured in five bands on recorded grands.
// Built once per process and read by any number of threads.
struct Ping {
    std::vector<double> velocities;                      // at least one, ascending
    std::vector<std::array<double, 2>> bands;            // [lower, upper) in Hz
    std::vector<std::pair<std::uint8_t, Layers>> notes;  // at least one, sorted by MIDI note

    // What one band contributes to a note: its edges, its power and its ring time (s).
    struct Band {
        double lower_hz;
        double upper_hz;
        double power;
        double time_s;
    };

    // Reads a document. Errors: the JSON reader's text, a key that is no number from 0 to 255,
    // "ping table: key {} does not have {} layers of {} bands", "ping table: no notes".
    static measured::Read<Ping> parse(std::string_view text);

    // The bands that ring for a MIDI note at a velocity: the measured keys and layers around it
    // weighted bilinearly (a missing cell counts as silence), ring times averaged geometrically
    // with the powers as weights; bands of no power are left out. Allocates the short list.
    std::vector<Band> bands_at(std::uint8_t note, double velocity) const;
    // The same into `out` (replacing what it held; no allocation when it has room for every band).
    void bands_into(std::uint8_t note, double velocity, std::vector<Band>& out) const;
    // Whether band `band` may ring for a MIDI note at some velocity: a measured key it takes a
    // share of holds a cell for that band in some layer. Allocates nothing.
    bool may_ring(std::uint8_t note, std::size_t band) const noexcept;

    // The grands' ping table; nullptr when absent.
    static const Ping* grand();
};

}  // namespace piano_engine::ping
