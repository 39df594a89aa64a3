#pragma once
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "orvik/tube/tables.hpp"

namespace orvik::tube {

// Currents and derivatives of a triode at one operating point (voltages relative to the
// cathode). dIg/dVp is always 0 and is not stored.
struct TriodeEval {
    double ig = 0.0;
    double ip = 0.0;
    double dig_dvg = 0.0;
    double dip_dvg = 0.0;
    double dip_dvp = 0.0;
};

// Koren triode with grid current and leakage. The table, when present, is shared by every valve
// with the same (ex, kp, kvb) and lives for the whole process.
struct Triode {
    double mu = 0.0;
    double ex = 0.0;
    double kg1 = 0.0;
    double kp = 0.0;
    double kvb = 0.0;
    double grid_gain = 0.0;
    double grid_offset = 0.0;
    double c1 = 0.0;  // grid-cathode, farads
    double c2 = 0.0;  // grid-plate
    double c3 = 0.0;  // plate-cathode
    const TriodeTab* tab = nullptr;

    TriodeEval eval(double vg, double vp) const;
};

// Koren pentode with this system's knee, screen current, grid current and leakage.
struct Pentode {
    double mu = 0.0;
    double ex = 0.0;
    double kg1 = 0.0;
    double kg2 = 0.0;
    double kp = 0.0;
    double kvb = 0.0;
    double grid_gain = 0.0;
    double grid_offset = 0.0;
    double c1 = 0.0;  // grid-cathode, farads
    double c2 = 0.0;  // plate-cathode
    double c3 = 0.0;  // grid-plate
    const PentodeTab* tab = nullptr;

    // Ip, Ig2, Ig, then the derivatives of each by (Vg, Vg2, Vp) in rows of three.
    std::array<double, 12> eval(double vg, double vg2, double vp) const;
};

// A rectifier diode with current scale k.
struct Rectifier {
    double k = 0.0;

    // Current from anode to cathode and dI/dV at voltage v across it.
    std::pair<double, double> eval(double v) const;
};

// The named valve types (case-insensitive ASCII match); nothing for an unknown name. Each call
// reads ORVIK_NOTUBETAB afresh: when it is set the record has no table and is evaluated
// analytically.
std::optional<Triode> triode_named(std::string_view name);
std::optional<Pentode> pentode_named(std::string_view name);

}  // namespace orvik::tube
