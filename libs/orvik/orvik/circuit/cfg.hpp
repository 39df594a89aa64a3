#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::circuit {

// Tuning switches of the solver. With no ORVIK_ variable set the defaults below apply, and
// those are what the system runs with.
struct Cfg {
    unsigned cont_steps = 4;  // ORVIK_CONT "a,b"
    unsigned cont_budget = 8;
    double step_done = 1.0;        // ORVIK_STEPDONE
    double step_max = 600.0;       // ORVIK_STEPMAX
    double grid_step = 600.0;      // ORVIK_GRIDSTEP
    double grid_limit = 0.0;       // ORVIK_GRIDLIM, 0 is off
    double chord_limit = 0.3;      // ORVIK_CHORD, 0 or less turns chord steps off
    bool predict_by_jacobian = true;  // ORVIK_PREDICT, false exactly for "line"
    bool dev_twice = false;           // ORVIK_DEVX2, any value
    bool grid_guess = false;          // ORVIK_GRIDGUESS, any value but "0"
    // Diagnostics on the standard error stream, read here once rather than on the per-sample
    // fallback path where they are used.
    bool trace = false;               // ORVIK_TRACE, any value: Newton iterates of large blocks
    bool debug = false;               // ORVIK_DEBUG, any value: dumps of failed solves

    // Looks up a variable by name; nothing when it is unset.
    using Lookup = std::function<std::optional<std::string>(std::string_view)>;

    // The settings as the given variables define them; unparsable values keep their defaults.
    static Cfg read(const Lookup& lookup);
};

// The process-wide settings, read from the environment on the first call and fixed afterwards.
const Cfg& cfg();

}  // namespace orvik::circuit
