#pragma once
// The few formulas the fitted tables are made from: kept here, apart from the engine, so that
// the documents do not change when the engine's code changes.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvane_base/splitmix.hpp"

namespace korvane_tools::piano_tables {

// Fundamental of a MIDI note with the concert stretch (bass lowered, treble raised).
double fundamental(int midi);

// Inharmonicity coefficient of a MIDI note's strings.
double inharmonicity(int midi);

// Partial n's frequency: n f0 sqrt(1 + B n^2).
inline double partial_hz(double f0, double b, int n) {
    return n * f0 * std::sqrt(1.0 + b * n * n);
}

// Level in dB of partial n at frequency f for a strike of velocity v (MIDI), before the key's
// normalisation: the rule excitation spectrum (strike-point comb, hammer low-pass, low cut).
double excitation_db(int midi, int n, double f, double velocity);

// Small smooth variation: a few slow sines over x with phases from one document's stream.
class Wobble {
public:
    Wobble(std::uint64_t constant, double amplitude);
    // Drawing its phases from a document's stream, after the stream's earlier draws.
    Wobble(korvane_base::SplitMix64& stream, double amplitude);
    double at(double x) const;

private:
    double amplitude_;
    double phase_[3];
};

// A smooth curve through (x, y) points, x ascending, held flat outside them: a monotone cubic
// (Fritsch-Carlson), which never overshoots its points, so a curve's extremes are points of it.
double through(const std::vector<std::pair<double, double>>& points, double x);

// A known row the fit must pass through, blended into its neighbourhood: its difference from the
// fit at its own key fades as a bell over the keys, and past its last given partial as a bell over
// the partials, so that the known row stands among smoothly bending neighbours, not as a spike.
class Pull {
public:
    Pull(double key_width, double partial_width) : key_width_(key_width), partial_width_(partial_width) {}
    // `differences` by partial from 1: known minus fitted, in the domain the caller adds in.
    void add(double key, std::vector<double> differences);
    // The correction at a key and partial (from 1).
    double at(double key, int partial) const;

private:
    struct Row {
        double key;
        std::vector<double> differences;
    };
    double key_width_, partial_width_;
    std::vector<Row> rows_;
};

// Text of a number rounded to `decimals` places, shortest form ("1.39", "35", "-0.5").
std::string num(double x, int decimals);

// JSON pieces.
std::string list(const std::vector<std::string>& items);
std::string nums(const std::vector<double>& xs, int decimals);
std::string opt(const std::optional<double>& x, int decimals);

}  // namespace korvane_tools::piano_tables
