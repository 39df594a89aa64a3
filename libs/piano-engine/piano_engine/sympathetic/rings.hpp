#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "piano_engine/model/model.hpp"
#include "piano_engine/model/partial.hpp"
#include "piano_engine/sympathetic/drives.hpp"
#include "piano_engine/sympathetic/string_table.hpp"

// Which strings a driving tone sets ringing in the ring model, and how strongly: only the string
// partials within 1.5 Hz of a tone answer it, each by its closeness, the whole answer normalised
// so that a crowd of strings near one tone rings no louder than one string right on it, and
// rolled off above the corner frequency.
//
// Called on the engine's rendering thread at a strike and at a pedal press; the results go into
// lists the caller keeps, so nothing here allocates once those have grown.
namespace piano_engine::sympathetic {

// Keys from this index up have no dampers: their strings always ring.
inline constexpr std::size_t FIRST_UNDAMPED = 68;
// Rings beyond this many, the weakest, are not set going by one excitation.
inline constexpr std::size_t MOST_RINGS = 96;

// A string set ringing does not speak at once: each ringing partial goes to the bank with a
// negative twin decaying at 25/3 /s, so their sum rises from 0 with a time constant of 0.12 s
// and then decays as the string does.
inline constexpr double RISE_DECAY = 25.0 / 3.0;
inline std::array<model::Partial, 2> rising(double frequency, double amplitude, double decay, double damper_decay,
                                            double phase) noexcept {
    return {model::Partial{frequency, amplitude, decay, damper_decay, phase},
            model::Partial{frequency, -amplitude, RISE_DECAY, damper_decay, phase}};
}

// One string partial set ringing by one drive: the drive's components scaled by the coupling
// and turned a quarter period back (a string driven at resonance lags its drive), at the
// string's own frequency, with its damper's extra decay (0 for keys without a damper).
struct Ring {
    double amplitude1 = 0;
    double decay1 = 0;
    double phase1 = 0;
    double amplitude2 = 0;
    double decay2 = 0;
    double phase2 = 0;
    double frequency = 0;  // Hz
    double damper_decay = 0;  // 1/s
    std::uint64_t key = 0;
    // The string partial's position in the table it was found in, so that what depends on the
    // string alone can be looked up rather than worked out again; NO_ENTRY when it comes from none.
    static constexpr std::uint32_t NO_ENTRY = ~std::uint32_t{0};
    std::uint32_t entry = NO_ENTRY;
    friend bool operator==(const Ring&, const Ring&) = default;
};

// How freely each key's strings may ring (0: not at all), by key index.
using Levels = std::span<const double, model::KEYS>;

// The level rule of a strike: keys without dampers ring at `string_ring` x 0.24; the others at
// `resonance`, less the damping amount `d` of the sustain pedal unless the key is held or caught
// by the sostenuto pedal.
void strike_levels(std::array<double, model::KEYS>& out, double resonance, double string_ring,
                   const std::array<std::uint32_t, model::KEYS>& held,
                   const std::array<std::uint8_t, model::KEYS>& latched, double d) noexcept;

// The level rule of the sustain pedal going further down by `step`: only the strings it has just
// freed answer, at `resonance` x step; keys without dampers, held keys and keys caught by the
// sostenuto pedal ring already.
void pedal_levels(std::array<double, model::KEYS>& out, double resonance, const std::array<std::uint32_t, model::KEYS>& held,
                  const std::array<std::uint8_t, model::KEYS>& latched, double step) noexcept;

// The rings of `drives` on the strings of `table`, in drive order and then ascending string
// frequency; the strings of key index `struck` never ring. `corner` is the roll-off frequency
// in Hz.
void ring(const StringTable& table, std::span<const Drive> drives, std::size_t struck, Levels levels, double corner,
          std::vector<Ring>& out);

// Keeps the MOST_RINGS rings of the largest amplitude sum, largest first (equal sums in their
// order), when there are more; fewer stay as they are. `order` and `spare` are scratch; `spare`
// takes at most MOST_RINGS, and `rings` keeps its room.
void keep_strongest(std::vector<Ring>& rings, std::vector<std::uint32_t>& order, std::vector<Ring>& spare);

}  // namespace piano_engine::sympathetic
