#pragma once
#include <string>
#include <string_view>

namespace orvik::voices {

// The power supply's values: mains windings, rectifier, reservoir, choke and the RC chain that
// feeds the five rails b1 (output plates) to b5 (first preamplifier stages).
struct Supply {
    double mains = 0.0;  // amplitude, volts; fed to the input "mains", not written into the text
    double rw = 0.0;     // winding resistance rw1 (and rw2)
    double cres = 0.0;   // reservoir capacitor
    double lch = 0.0;    // choke
    double rch = 0.0;    // choke resistance
    double cscr = 0.0;   // screen-node capacitor at b2
    double rpi = 0.0, cpi = 0.0;  // b2 to b3, at b3
    double rp2 = 0.0, cp2 = 0.0;  // b3 to b4, at b4
    double rp1 = 0.0, cp1 = 0.0;  // b4 to b5, at b5

    // The supply netlist: the full-wave mains form (single false) or the one-winding form fed a
    // constant level (single true). Inputs "mains" and "l1".."l5", outputs "b1".."b5".
    // sag 0..1 softens the rectifier from silicon to valve.
    std::string netlist_as(double sag, bool single) const;
};

// The rectifier constant for a sag setting: 0.5 x 0.00054^sag, written as an exponential.
double rectifier_k(double sag) noexcept;

// The presence control in the power stage's feedback path.
struct Presence {
    enum class Form { none, pot, series } form = Form::none;
    double series_r = 0.0;  // the series form's resistor
    double pot = 0.0;       // ohms
    double c = 0.0;         // farads
};

// One amplifier voice: its preamplifier text and the values from which its power stage and
// supply are generated. Constant records; nothing here is computed.
struct Voice {
    std::string_view name;
    std::string_view preamp;     // netlist text with the placeholder "{input_r}"
    std::string_view pi_valve;   // phase-inverter triode type
    std::string_view out_valve;  // output pentode type
    unsigned per_side = 1;       // output valves in parallel on each side
    double pi_cin = 0.0, pi_rg = 0.0, pi_rb = 0.0, pi_rt = 0.0, pi_ra = 0.0, pi_rb2 = 0.0;
    double pi_rf = 0.0;          // feedback node to ground; none when 0
    double pi_cpp = 0.0;         // between the inverter plates; none when 0
    bool cpp_from_switch = false;  // pi_cpp comes from ORVIK_CPP instead
    Presence presence;
    double cc = 0.0, rbf = 0.0, rst = 0.0, rsc = 0.0;
    double bias_form = -1.0;     // below 0: fixed bias; else cathode bias
    double idle_current = 0.0;   // per output valve, amperes
    double rk = 0.0, ck = 0.0;   // cathode resistor and capacitor (cathode bias only)
    double ot_zp = 0.0;          // output transformer primary impedance, plate to plate
    double ot_lp = 0.0;          // primary inductance
    double ot_rp = 0.0;          // primary winding resistance, whole
    double ot_rs8 = 0.0;         // secondary winding resistance for an 8-ohm load
    double ot_k = 0.0;           // coupling
    double nfb = 0.0;            // negative-feedback resistor; none when 0
    double nfb_tap = 0.0;        // impedance of the tap the feedback is taken from
    Supply supply;
};

// The voice amp_voice selects (0..5; voice 5 is voice 0, name included).
const Voice& voice_for(double amp_voice) noexcept;

// The voice's preamplifier text with its input resistor: 10meg above amp_input 0.5, else 1meg.
std::string preamp_text(const Voice& voice, double amp_input);

}  // namespace orvik::voices
