#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "piano_engine/measured/strict_json.hpp"

namespace piano_engine::regulate {

// One measured number per piano key (MIDI 21 to 108) and velocity layer: the regulation, strike
// and top-level tables. Built once per process by their accessors and then read by any number of
// note-modelling threads; `db` allocates nothing and takes no lock.
struct Regulation {
    static constexpr std::size_t KEYS = 88;

    std::vector<double> velocities;       // at least one; the look-up assumes them ascending
    std::vector<std::vector<double>> db;  // 88 rows (MIDI 21 + row), one value per velocity

    // Reads a document; errors are the JSON reader's text or
    // "regulation table: 88 keys of one value per velocity expected".
    static measured::Read<Regulation> parse(std::string_view text);

    // The value at a MIDI key (clamped to 21..108) and velocity: linear between the layers
    // around the velocity, held at the first and last layer outside them.
    double db_at(std::uint8_t key, double velocity) const noexcept;

    // A copy smoothed along the keys, each velocity column on its own: a median of seven keys,
    // then the mean of three neighbouring medians.
    Regulation evened_along_keys() const;

    // The measured tables; nullptr when absent.
    static const Regulation* built_in();
    static const Regulation* strike();
    static const Regulation* strike_evened();
    static const Regulation* top_level();

    friend bool operator==(const Regulation&, const Regulation&) = default;
};

}  // namespace piano_engine::regulate
