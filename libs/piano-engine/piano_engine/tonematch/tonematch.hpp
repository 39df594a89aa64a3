#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "piano_engine/measured/strict_json.hpp"

namespace piano_engine::tonematch {

// Level corrections of a note's partials along their frequency ratio to the fundamental, by key
// and velocity, and each note's loudness correction: the tone-match and even-tone tables. Built
// once per process and read by any number of threads; only `curve` allocates.
struct ToneMatch {
    std::vector<double> keys;        // N MIDI notes, ascending
    std::vector<double> velocities;  // M velocities, ascending
    std::vector<double> ratios;      // R ratios, ascending, above 0
    std::vector<std::vector<std::vector<double>>> db;  // [key][layer][ratio], dB
    std::vector<std::vector<double>> level;            // empty, or [key][layer], dB

    // Reads a document. Errors: the JSON reader's text, "tone match table: empty or inconsistent".
    static measured::Read<ToneMatch> parse(std::string_view text);

    // The correction at each ratio for a MIDI note and velocity, between the keys and layers
    // around them.
    std::vector<double> curve(std::uint8_t note, double velocity) const;
    // The same into `out` (replacing what it held; no allocation when it has room for the ratios).
    void curve_into(std::uint8_t note, double velocity, std::vector<double>& out) const;

    // A curve's value at a ratio: interpolated along the logarithm of the ratio, held flat
    // outside the table's ratios.
    static double at(std::span<const double> ratios, std::span<const double> curve, double ratio) noexcept;

    // The note's loudness correction in dB (0 without a level table).
    double level_db(std::uint8_t note, double velocity) const noexcept;

    static const ToneMatch* grand();
    static const ToneMatch* even();
};

}  // namespace piano_engine::tonematch
