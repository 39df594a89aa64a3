#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "orvik/cab/cabinet.hpp"

namespace orvik::cab {

// The model's tuning values, each overridable through ORVIK_CAB. They are tuning switches for
// whoever voices the cabinets, not settings a player changes, which is why the response cache
// does not key on them.
struct Tuning {
    double fb = 0.0;      // bending-wave frequency scale, Hz
    double eta = 0.0;     // loss factor of the bending wave
    double refl = 0.0;    // reflection of the bending wave at the rim
    double fcap = 0.0;    // dust-cap resonance, Hz
    double qcap = 0.0;    // dust-cap resonance Q
    bool piston = false;  // every cone rigid: no bending wave, no cap, no break-up
    double mlight = 0.0;  // share of the moving mass outside the bending cone
    bool omni = false;    // omnidirectional microphone pattern
    double moden = 0.0;   // number of break-up modes
    double modef0 = 0.0;  // lowest break-up frequency for a 0.13 m cone, Hz
    double modek = 0.0;   // break-up mode strength
    double boxq = 0.0;    // Q of the box's air modes
    double boxk = 0.0;    // strength of the box's air modes
    bool nocal = false;   // skip the correction curve

    // The values for this cabinet, with the overrides in `text` (the ORVIK_CAB value, if set).
    static Tuning of(const Cabinet& cab, const std::optional<std::string>& text);
};

// The value ORVIK_CAB gives `key`, else the fallback. The variable holds "key=value" items
// separated by commas; an item without "=" is skipped, the key must match exactly, and the first
// item with the key and a readable decimal value wins. Read afresh at every call.
double over_value(std::string_view key, double fallback);

// The same over a given variable text (nothing when unset).
double over_value_in(const std::optional<std::string>& text, std::string_view key, double fallback);

}  // namespace orvik::cab
