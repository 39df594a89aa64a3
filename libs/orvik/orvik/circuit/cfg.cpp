/*
 * Turns text variables into solver settings: Cfg::read starts from the defaults and replaces a
 * number only when its text parses, and cfg() runs it once over the process environment.
 */
#include "orvik/circuit/cfg.hpp"

#include <cstdint>
#include <limits>

#include "korvane_base/decimal.hpp"
#include "orvik/env_text.hpp"

namespace orvik::circuit {
namespace {

// Leaves target untouched when the variable is unset or unparsable, so the caller's default
// survives.
void read_into(const Cfg::Lookup& lookup, std::string_view name, double& target) {
    if (const auto v = lookup(name))
        if (const auto d = korvane_base::read_decimal(*v, korvane_base::DecimalRules{.finite_only = true})) target = *d;
}

}  // namespace

Cfg Cfg::read(const Lookup& lookup) {
    Cfg c;
    if (const auto v = lookup("ORVIK_CONT")) {
        const std::string_view s = *v;
        if (const auto comma = s.find(','); comma != std::string_view::npos) {
            const auto a = korvane_base::read_unsigned(s.substr(0, comma));
            const auto b = korvane_base::read_unsigned(s.substr(comma + 1));
            // Both halves must parse or neither is taken: "6,12" gives 6 and 12, while "6" or
            // "6,x" keeps 4 and 8.
            if (a && b) {
                c.cont_steps = *a;
                c.cont_budget = *b;
            }
        }
    }
    read_into(lookup, "ORVIK_STEPDONE", c.step_done);
    read_into(lookup, "ORVIK_STEPMAX", c.step_max);
    read_into(lookup, "ORVIK_GRIDSTEP", c.grid_step);
    read_into(lookup, "ORVIK_GRIDLIM", c.grid_limit);
    read_into(lookup, "ORVIK_CHORD", c.chord_limit);
    if (const auto v = lookup("ORVIK_PREDICT")) c.predict_by_jacobian = *v != "line";
    // Presence alone decides, so even "0" switches this on, unlike ORVIK_GRIDGUESS below.
    c.dev_twice = lookup("ORVIK_DEVX2").has_value();
    if (const auto v = lookup("ORVIK_GRIDGUESS")) c.grid_guess = *v != "0";
    c.trace = lookup("ORVIK_TRACE").has_value();
    c.debug = lookup("ORVIK_DEBUG").has_value();
    return c;
}

const Cfg& cfg() {
    // Threads racing to the first call wait here until one of them has finished the read.
    static const Cfg c = Cfg::read([](std::string_view name) { return env_text(name); });
    return c;
}

}  // namespace orvik::circuit
