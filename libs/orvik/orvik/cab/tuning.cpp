/*
 * Derives a cabinet's tuning values from its own figures and lets a comma-separated override text
 * replace each one by key. Every lookup scans the text from its start, so items may come in any
 * order and an unknown key simply never matches.
 */
#include "orvik/cab/tuning.hpp"

#include "korvane_base/decimal.hpp"
#include "orvik/env_text.hpp"

namespace orvik::cab {

double over_value_in(const std::optional<std::string>& text, std::string_view key, double fallback) {
    if (!text) return fallback;
    std::string_view rest = *text;
    while (true) {
        const std::size_t comma = rest.find(',');
        // Without a comma this takes the whole remainder, so the last item needs no trailing
        // comma.
        const std::string_view item = rest.substr(0, comma);
        const std::size_t eq = item.find('=');
        if (eq != std::string_view::npos && item.substr(0, eq) == key) {
            // An unreadable value leaves the key to a later item.
            if (const auto v = korvane_base::read_decimal(item.substr(eq + 1), korvane_base::DecimalRules{.words = true})) return *v;
        }
        if (comma == std::string_view::npos) return fallback;
        rest.remove_prefix(comma + 1);
    }
}

double over_value(std::string_view key, double fallback) {
    return over_value_in(env_text("ORVIK_CAB"), key, fallback);
}

Tuning Tuning::of(const Cabinet& cab, const std::optional<std::string>& text) {
    const double cone = cab.cone;
    const auto v = [&](std::string_view key, double fallback) { return over_value_in(text, key, fallback); };
    Tuning t;
    // Linear in cone: breakup_hz is scaled by 0.85 at cone 0 and by 1.2 at cone 1.
    t.fb = v("fb", (0.35 * cone + 0.85) * cab.breakup_hz);
    t.eta = v("eta", 1.3 * (1.0 - cone) + 0.5 * cone);
    t.refl = v("refl", 0.8 * cone + 0.3 * (1.0 - cone));
    t.fcap = v("fcap", (0.2 * cone + 0.9) * cab.cap_hz);
    t.qcap = v("qcap", 1.8 * cone + 1.2);
    // Switches are read as numbers: piston=1 turns it on, piston=0.5 does not.
    t.piston = v("piston", 0.0) > 0.5;
    t.mlight = v("mlight", 0.1);
    t.omni = v("omni", 0.0) > 0.5;
    t.moden = v("moden", 14.0);
    t.modef0 = v("modef0", 700.0);
    t.modek = v("modek", 1.5);
    t.boxq = v("boxq", 16.0);
    t.boxk = v("boxk", 1.5);
    t.nocal = v("nocal", 0.0) > 0.5;
    return t;
}

}  // namespace orvik::cab
