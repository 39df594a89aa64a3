/*
 * Holds the constants of the five amplifier circuits and turns parts of them into netlist text.
 * The table is built once, on the first voice_for call, and callers share its records by
 * reference. preamp_text then fills in a record's preamplifier text, while its Supply writes the
 * rails' netlist, taking the diode constant from rectifier_k. The supply's outputs b1, b2 and b3
 * carry the names of the power stage's rail inputs.
 */
#include "orvik/voices/voice.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "korvane_base/number_text.hpp"
#include "orvik/knob_choice.hpp"
#include "orvik/embedded/preamps.hpp"

namespace orvik::voices {

namespace {

// Preamplifier text i, embedded from data/orvik in voice order.
std::string_view preamp(std::size_t i) { return embedded::preamps::files()[i].bytes; }

// Sets what the five voices have in common. Whatever the caller doesn't assign afterwards keeps
// its default, and for pi_rf, pi_cpp and presence that default leaves the part out of the power
// stage.
Voice make(std::string_view name, std::string_view preamp, std::string_view pi_valve, std::string_view out_valve,
           unsigned per_side) {
    Voice v;
    v.name = name;
    v.preamp = preamp;
    v.pi_valve = pi_valve;
    v.out_valve = out_valve;
    v.per_side = per_side;
    v.pi_rg = 1e6;
    v.pi_rb = 470;
    v.pi_ra = 82000;
    v.pi_rb2 = 100000;
    v.rbf = 220000;
    v.bias_form = -1;
    v.ot_k = 0.9995;
    return v;
}

// The position in the returned array is the number voice_for looks up, so the order is part of the
// interface and must stay in step with the preamp indices.
std::array<Voice, 5> make_voices() {
    Voice clean = make("Clean", preamp(0), "12AT7", "6L6GC", 2);
    clean.pi_cin = 1e-9, clean.pi_rt = 22000, clean.pi_rf = 100;
    clean.cc = 1e-7, clean.rst = 1500, clean.rsc = 470, clean.idle_current = 0.035;
    clean.ot_zp = 2000, clean.ot_lp = 12, clean.ot_rp = 70, clean.ot_rs8 = 0.2;
    clean.nfb = 820, clean.nfb_tap = 4;
    // Filled by position in the order of Supply's members: 475 V mains, 8 ohm winding, 35 uF
    // reservoir, 4 H choke and so on to cp1. All are doubles, so a swapped pair would still
    // compile.
    clean.supply = {475, 8, 3.5e-5, 4, 80, 2e-5, 1000, 4.7e-5, 4700, 2e-5, 1, 1e-6};

    const Presence pot{Presence::Form::pot, 0.0, 5000, 1e-7};

    Voice warm = make("Warm combo", preamp(1), "12AX7", "6L6GC", 1);
    warm.pi_cin = 2e-8, warm.pi_rt = 10000, warm.pi_cpp = 4.7e-11, warm.presence = pot;
    warm.cc = 1e-7, warm.rst = 0, warm.rsc = 470, warm.idle_current = 0.04;
    warm.ot_zp = 4200, warm.ot_lp = 20, warm.ot_rp = 120, warm.ot_rs8 = 0.3;
    warm.nfb = 27000, warm.nfb_tap = 2;
    warm.supply = {460, 20, 4e-5, 4, 100, 2e-5, 4700, 2e-5, 10000, 8e-6, 1, 1e-6};

    Voice crunch = make("Crunch", preamp(2), "12AX7", "EL34", 2);
    crunch.pi_cin = 2.2e-8, crunch.pi_rt = 10000, crunch.pi_cpp = 4.7e-11, crunch.presence = pot;
    crunch.cc = 2.2e-8, crunch.rst = 5600, crunch.rsc = 1000, crunch.idle_current = 0.038;
    crunch.ot_zp = 1700, crunch.ot_lp = 15, crunch.ot_rp = 90, crunch.ot_rs8 = 0.25;
    crunch.nfb = 47000, crunch.nfb_tap = 8;
    crunch.supply = {500, 10, 5e-5, 3, 110, 5e-5, 18000, 5e-5, 10000, 5e-5, 10000, 5e-5};

    Voice high = make("High gain", preamp(3), "12AX7", "EL34", 2);
    // pi_cpp stays 0 here because the power stage reads the switch instead.
    high.pi_cin = 2.2e-8, high.pi_rt = 10000, high.pi_rf = 4700, high.cpp_from_switch = true, high.presence = pot;
    high.cc = 2.2e-8, high.rst = 5600, high.rsc = 1000, high.idle_current = 0.04;
    high.ot_zp = 1700, high.ot_lp = 15, high.ot_rp = 90, high.ot_rs8 = 0.25;
    high.nfb = 100000, high.nfb_tap = 16;
    high.supply = {510, 10, 5e-5, 3, 110, 5e-5, 10000, 5e-5, 10000, 5e-5, 10000, 5e-5};

    // The same values as the warm combo except for the name and the preamplifier text.
    Voice bass = make("Bass tube", preamp(4), "12AX7", "6L6GC", 1);
    bass.pi_cin = 2e-8, bass.pi_rt = 10000, bass.pi_cpp = 4.7e-11, bass.presence = pot;
    bass.cc = 1e-7, bass.rst = 0, bass.rsc = 470, bass.idle_current = 0.04;
    bass.ot_zp = 4200, bass.ot_lp = 20, bass.ot_rp = 120, bass.ot_rs8 = 0.3;
    bass.nfb = 27000, bass.nfb_tap = 2;
    bass.supply = {460, 20, 4e-5, 4, 100, 2e-5, 4700, 2e-5, 10000, 8e-6, 1, 1e-6};

    return {clean, warm, crunch, high, bass};
}

}  // namespace

const Voice& voice_for(double amp_voice) noexcept {
    static const std::array<Voice, 5> voices = make_voices();
    // The choice can be 5 while the array ends at 4, so the index must be folded before it is
    // used.
    const unsigned index = knob_choice(amp_voice, 5);
    return voices[index == 5 ? 0 : index];  // "Bass clean" plays the clean voice's circuit
}

std::string preamp_text(const Voice& voice, double amp_input) {
    constexpr std::string_view placeholder = "{input_r}";
    const std::string_view value = amp_input > 0.5 ? "10meg" : "1meg";
    std::string text(voice.preamp);
    // The search resumes after the inserted value, so each occurrence is replaced once; a text
    // without the placeholder comes back unchanged.
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

// Interpolates geometrically, so equal steps of sag divide the constant by equal factors: 0 gives
// 0.5, 0.5 about 0.0116 and 1 gives 0.00027. Settings outside 0 to 1 are clamped.
double rectifier_k(double sag) noexcept {
    const double s = knob_clamp(sag, 0.0, 1.0);
    return std::exp(s * -7.523941418405954 - 0.6931471805599453);
}

std::string Supply::netlist_as(double sag, bool single) const {
    using korvane_base::number_text;
    // Worked out once, so both diodes of the full-wave form get the same constant.
    const std::string k = number_text(rectifier_k(sag));
    std::string t;
    const auto line = [&t](std::string_view s) {
        t += s;
        t += '\n';
    };
    line("V vm1 m1 0 in=mains");
    if (!single) {
        // The second half-winding, driven in the opposite sense: a full-wave centre-tapped rectifier.
        line("V vm2 0 m2 in=mains");
        line("R rw2 m2 h2 " + number_text(rw));
        line("D d2 h2 b1 k=" + k);
    }
    line("R rw1 m1 h1 " + number_text(rw));
    line("D d1 h1 b1 k=" + k);
    line("C cres b1 0 " + number_text(cres));
    // A choke of 0 is written as 1 mH, so the element never has zero inductance.
    line("L lch b1 lc " + number_text(std::max(lch, 0.001)));
    line("R rch lc b2 " + number_text(rch));
    line("C cscr b2 0 " + number_text(cscr));
    line("R rpi b2 b3 " + number_text(rpi));
    line("C cpi b3 0 " + number_text(cpi));
    line("R rp2 b3 b4 " + number_text(rp2));
    line("C cp2 b4 0 " + number_text(cp2));
    line("R rp1 b4 b5 " + number_text(rp1));
    line("C cp1 b5 0 " + number_text(cp1));
    // Gives the reservoir a path to ground even when the rails draw nothing.
    line("R bleed b1 0 220k");
    // The rails' loads: the currents the power stage and the preamplifier draw.
    for (const char* i : {"1", "2", "3", "4", "5"}) line(std::string("I l") + i + " 0 b" + i + " in=l" + i);
    for (const char* i : {"1", "2", "3", "4", "5"}) line(std::string("O b") + i + " b" + i + " 0");
    return t;
}

}  // namespace orvik::voices
