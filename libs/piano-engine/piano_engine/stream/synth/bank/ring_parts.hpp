#pragma once
#include <vector>

#include "piano_engine/stream/synth/oscillators/complex.hpp"
#include "piano_engine/stream/synth/mic_weights.hpp"
#include "piano_engine/sympathetic/rings.hpp"
#include "piano_engine/sympathetic/string_table.hpp"

// What every ring of one string partial has in common: where it sits between the channels and how
// its oscillators turn. Most of a ring's arithmetic lies there and depends only on the string and
// on settings fixed when the engine is built, while a chord under the pedal sets thousands of
// rings going within one block; so the engine works it out once per string partial, with its
// bank, and a strike or a pedal press only looks it up.
//
// Threads: built by the engine's construction (it allocates there), read-only afterwards on the
// rendering thread; parts never allocates for a ring of the table, and for another only when the
// scratch list must grow.
namespace piano_engine::stream::synth {

// The weights of a string partial ringing at f Hz. Without spread it sits in the middle. With
// even keys it takes the microphones' weights of a lone partial at f; otherwise a placement drawn
// from f and the engine seed, so a string always sounds from the same place: a level difference
// and a phase difference between the channels that widen from 110 Hz to 290 Hz (never below the
// low-end floor), the two channels keeping a power sum of 2.
Weights ring_weights(double f, const WeightSettings& s, std::vector<Weights>& scratch);

// What one string partial's rings share.
struct RingParts {
    Weights weights;           // ring_weights of its frequency
    Cx turn{1, 0};             // cosine and sine of its phase step per sample
    double rise_damped = 1;    // the rise twin's magnitude per sample with the damper down
    double slope = 0;          // -damper decay / rate
    friend bool operator==(const RingParts&, const RingParts&) = default;
};

class RingPartsTable {
public:
    RingPartsTable() = default;
    // The parts of every partial of `strings` (the same table the rings are found in), with the
    // engine's placement settings, at `rate` Hz.
    RingPartsTable(const sympathetic::StringTable& strings, const WeightSettings& settings, double rate);

    // The parts of a string partial at `frequency` Hz with extra decay `damper_decay` under its
    // damper (0 for a key without one), worked out now.
    RingParts parts_of(double frequency, double damper_decay, std::vector<Weights>& scratch) const;
    // The parts of the ring's string: looked up when the ring names an entry of this table at its
    // frequency and damper decay, otherwise worked out now. The same values either way.
    RingParts parts(const sympathetic::Ring& r, std::vector<Weights>& scratch) const;

    double rate() const noexcept { return rate_; }
    // The rise twin's magnitude per sample with the damper off: the same for every string.
    double rise_free() const noexcept { return rise_free_; }
    // Asks the processor for the entry of the ring's string, which a ring a little later reads.
    void foresee(const sympathetic::Ring& r) const noexcept {
        if (r.entry < entries_.size()) __builtin_prefetch(&entries_[r.entry]);
    }

private:
    // An entry's parts, with what its rings carry of it to tell that a ring comes from this very
    // entry: one cache line, so that a ring waits for memory at most once here.
    struct alignas(64) Entry {
        RingParts parts;
        double frequency = 0;
        double damper_decay = 0;
    };
    WeightSettings settings_;
    double rate_ = 48000;
    double rise_free_ = 1;
    std::vector<Entry> entries_;
};

}  // namespace piano_engine::stream::synth
