#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

// The amplifier's ORVIK_ tuning and diagnostic switches, read afresh at every build. With none
// set the defaults below apply, and those are what the system runs with. "Set" means present
// with a value that is valid text, even an empty one; an unreadable number counts as unset.
struct Switches {
    std::optional<unsigned> os;      // ORVIK_OS: preamplifier oversampling factor (2 when unset)
    bool powos = false;              // ORVIK_POWOS exactly "1": power stage at the oversampled rate
    std::optional<double> cpp;       // ORVIK_CPP: voice 3's pi_cpp capacitor
    double pirs = 1.0;               // ORVIK_PIRS: series resistor at the phase-inverter input
    bool powsplit = false;           // ORVIK_POWSPLIT: power stage cut at output grids and feedback
    bool dummy = false;              // ORVIK_DUMMY: resistive load instead of the loudspeaker
    std::optional<double> spkrd;     // ORVIK_SPKRD: the loudspeaker's damping resistor factor
    bool nonfb = false;              // ORVIK_NONFB: no negative feedback
    bool acmains = false;            // ORVIK_ACMAINS: play with the full mains-driven supply
    bool loads = false;              // ORVIK_LOADS: print the supply model's figures
    unsigned supdiv = 1;             // ORVIK_SUPDIV: supply step divider at 48 kHz (0 reads as 1)
    bool norest = false;             // ORVIK_NOREST: no coarse settling circuits
    unsigned coarse = 16;            // ORVIK_COARSE: coarse step factor (0 reads as 1)
    bool linescale = false;          // ORVIK_LINESCALE: scale the coarse circuits' line impedances
    bool timing = false;             // ORVIK_TIMING: print build and cabinet times
    double rest = 0.3;               // ORVIK_REST: seconds of silence before resting
    bool coarsedbg = false;          // ORVIK_COARSEDBG: print coarse rounds
    bool noex = false;               // ORVIK_NOEX: no rail extrapolation in coarse steps
    double stillv = 1e-6;            // ORVIK_STILLV: stillness threshold, volts
    bool freeze = false;             // ORVIK_FREEZE: rails never updated while playing
    bool prof = false;               // ORVIK_PROF: stored only

    // Looks up a variable by name; nothing when it is unset or not text.
    using Lookup = std::function<std::optional<std::string>(std::string_view)>;

    static Switches read(const Lookup& lookup);
    static Switches from_environment();
};

}  // namespace orvik
