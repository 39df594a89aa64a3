#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "piano_engine/model/model.hpp"

// The strings of the piano that can ring along with what sounds: every key's partials below
// 8 kHz (at most 24 a key) with their free decay and the extra decay their damper adds.
//
// Built once by the engine's construction (it allocates the table there) and read-only
// afterwards: the strikes and the pedal look strings up in it on the rendering thread without
// allocating.
namespace piano_engine::sympathetic {

// One partial of one key's strings.
struct StringPartial {
    double frequency = 0;     // Hz
    std::uint64_t key = 0;    // key index 0..87
    double decay = 0;         // free amplitude decay, 1/s
    double damper_decay = 0;  // added while the key's damper rests on the string, 1/s
    friend bool operator==(const StringPartial&, const StringPartial&) = default;
};

class StringTable {
public:
    // Partials above this never ring along, nor more than this many of one key.
    static constexpr double TOP_HZ = 8000.0;
    static constexpr std::size_t MOST_PER_KEY = 24;

    StringTable() = default;
    explicit StringTable(std::vector<StringPartial> entries) : entries_(std::move(entries)) {}

    // Every key's string partials from the note model's tuning, inharmonicity and per-key knobs
    // (`sustain`, `size`, `hf_register`, `hf_sustain`, `hf_ceiling`, the damper knobs), sorted by
    // ascending frequency; equal frequencies keep key and partial order.
    static StringTable of(const model::Model& m);

    // Ascending frequency.
    std::span<const StringPartial> entries() const noexcept { return entries_; }

private:
    std::vector<StringPartial> entries_;
};

// How long a key's strings ring on their own, in seconds, before the instrument's size
// shortens the bass: 27 s in the low bass, 40 s around key index 24, down to 4 s at the top.
double register_ring_time(std::size_t key) noexcept;

}  // namespace piano_engine::sympathetic
