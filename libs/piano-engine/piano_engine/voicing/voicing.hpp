#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "piano_engine/measured/strict_json.hpp"

namespace piano_engine::voicing {

// Two-stage decay of one measured partial: a prompt fall prompt_ratio times faster than the slow
// after stage, which takes over after_db below the start.
struct Decay {
    double sigma_after = 0;   // 1/s, amplitude e^(-sigma t) in the after stage
    double prompt_ratio = 1;  // prompt stage rate over after stage rate, at least 1
    double after_db = 0;      // level (dB under the start) where the after stage takes over
    friend bool operator==(const Decay&, const Decay&) = default;
};

// One measured key: partial frequencies and, per velocity layer, each partial's level and decay
// (absent where it was not measured; rows and entries may be missing altogether).
struct NoteData {
    std::vector<double> freq;
    std::vector<std::vector<std::optional<double>>> amp_db;
    std::vector<std::vector<std::optional<Decay>>> decay;
    friend bool operator==(const NoteData&, const NoteData&) = default;
};

// What a look-up of one partial gives.
struct Measured {
    double amp_db;
    double sigma_after;
    double prompt_ratio;
    double after_db;
};

// A voicing table: the partials of a set of measured keys, read from a measured document. Built
// once per process by its accessor and then read by any number of note-modelling threads; the
// look-ups allocate nothing and take no lock.
class Voicing {
public:
    std::vector<double> velocities;  // ascending, at least one
    std::vector<std::pair<std::uint8_t, NoteData>> notes;  // sorted by MIDI note, at least one

    // Reads a main document and, when given, a top document whose keys replace or join the
    // main's. Errors: the JSON reader's text, "the two voicing tables have different velocity
    // layers", "empty voicing table".
    static measured::Read<Voicing> parse_with(std::string_view main,
                                             std::optional<std::string_view> top = std::nullopt);

    // A copy without placeholder partials (levels below -300 dB, with their decays).
    Voicing cleaned() const;

    // A copy whose decays from MIDI 81 up are smoothed with the neighbouring measured keys;
    // levels and lower keys stay.
    Voicing evened() const;

    // Level of partial k (from 1) at a velocity, between the layers around it; a layer that lacks
    // the partial counts as 30 dB under the other.
    static std::optional<double> amp(std::span<const std::vector<std::optional<double>>> amp_db,
                                     std::span<const double> velocities, double velocity,
                                     std::size_t k) noexcept;

    // Decay of one layer at a frequency, between the layer's measured partials around it.
    static std::optional<Decay> decay_layer(const NoteData& note, std::size_t layer,
                                            double freq) noexcept;

    // Decay at a velocity and frequency, between the layers around the velocity.
    static std::optional<Decay> decay_at(const NoteData& note, std::span<const double> velocities,
                                         double velocity, double freq) noexcept;

    // Level and decay of partial k (from 1) at frequency freq of any MIDI key and velocity,
    // between the measured keys around it; keys outside take the nearest measured key's values.
    std::optional<Measured> partial(std::uint8_t key, double velocity, std::size_t k,
                                    double freq) const noexcept;

    // The measured tables. Each is built on its first call from its embedded document or the
    // file named by its variable, and is then shared; nullptr when it did not read.
    static const Voicing* grand();
    static const Voicing* grand_top();
    static const Voicing* every_key();
    static const Voicing* grand_clean();
    static const Voicing* grand_evened();
    static const Voicing* grand_clean_evened();
    static const Voicing* grand_top_clean();
    static const Voicing* grand_top_evened();
    static const Voicing* grand_top_clean_evened();
    // "steel", "nylon" or "electric" (exact), cleaned on load; nullptr for any other name.
    static const Voicing* guitar(std::string_view name);
};

}  // namespace piano_engine::voicing
