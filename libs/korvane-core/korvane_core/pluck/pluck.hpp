#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvane_core::pluck {

// One partial of a plucked string.
struct Partial {
    double freq = 0.0;   // Hz
    double amp = 0.0;    // linear amplitude, signed
    double decay = 0.0;  // amplitude decay rate, 1/s: 60 dB in 6.907 / decay seconds
    friend bool operator==(const Partial&, const Partial&) = default;
};

// One pluck of one string: its partials and the numbers that shape the string's two directions
// of motion. Made by Setup::pluck_with or Setup::pluck_into, consumed by a string voice.
struct Pluck {
    std::vector<Partial> partials;
    double twin_share = 0.0;  // share of each partial's amplitude in its fast-dying twin
    double twin_ratio = 1.0;  // frequency ratio of the twin
    double twin_decay = 1.0;  // decay-rate ratio of the twin
    double glide = 0.0;       // starting pitch excess of a hard pluck, as a ratio minus 1
    double release = 0.0;     // ring time after the note is let go, s
    double life = 0.0;        // how much each oscillator differs from a perfect decay
    std::uint64_t seed = 0;   // seed of the oscillators' jitter (the string index)
    friend bool operator==(const Pluck&, const Pluck&) = default;
};

// A hand resting on the string near the bridge.
struct PalmMute {
    double corner = 0.0;  // damping scale, 1/s
    double place = 0.0;   // centre of the covered stretch, share of the open length from the bridge
    double width = 0.0;   // length of the covered stretch, share of the open length
};

// A replacement for the string's own twin values.
struct TwinOverride {
    double share = 0.0;  // twin share
    double decay = 1.0;  // twin decay ratio
};

// The per-pluck adjustments a note start chooses from the articulation; the defaults change
// nothing.
struct PluckOptions {
    std::optional<double> pluck_point;       // share of the open length from the bridge
    std::optional<TwinOverride> twin;
    std::optional<PalmMute> palm;
    double touch_width = 1.0;                // factor on the plucking contact's width
    double level_db = 0.0;                   // level offset, dB
    double extra_decay = 0.0;                // added to every partial's decay rate, 1/s
    std::uint64_t harmonic = 1;              // touched harmonic; 0 and 1 mean none
    double boost = 0.0;                      // upper-partial boost
    std::optional<std::uint8_t> key_override;  // the sounding note, in place of the key
};

// Multiplies every amplitude by factor; frequencies, decays and order stay.
void scale_amps(std::span<Partial> partials, double factor) noexcept;

// A copy of a partial list with every amplitude multiplied by factor.
std::vector<Partial> scaled(std::span<const Partial> partials, double factor);

}  // namespace korvane_core::pluck
