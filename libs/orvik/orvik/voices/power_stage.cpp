/*
 * Turns a voice's constants, the cabinet and the switches into netlist text. Each call fills a
 * fresh Text from the inverter through to the load, then adds the feedback and the probes and
 * moves the string out. The sections meet only through shared node names such as pi_pa, p_a, ot_s
 * and pi_f, so a node must be renamed in each line that uses it.
 */
#include "orvik/voices/power_stage.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include "korvane_base/number_text.hpp"

namespace orvik::voices {

namespace {

// Appends netlist lines: text pieces and numbers in their exact shortest form, one line a call.
class Text {
public:
    // The comma fold adds the pieces left to right with nothing between them, so the literals must
    // carry their own spaces.
    template <typename... Pieces>
    void line(const Pieces&... pieces) {
        (add(pieces), ...);
        text_ += '\n';
    }
    std::string take() { return std::move(text_); }

private:
    void add(std::string_view s) { text_ += s; }
    // Without this overload a literal would convert equally well to string_view and std::string,
    // and the call would be ambiguous.
    void add(const char* s) { text_ += s; }
    void add(const std::string& s) { text_ += s; }
    void add(double x) { text_ += korvane_base::number_text(x); }
    std::string text_;
};

}  // namespace

std::string power_stage_text(const Voice& v, const cab::Cabinet& cab, const Switches& sw) {
    Text t;
    t.line("# phase inverter: long-tailed pair");
    t.line("R pi_rs pi_in pi_inx ", sw.pirs);
    t.line("C pi_cin pi_inx pi_ga ", v.pi_cin);
    t.line("R pi_rga pi_ga pi_t ", v.pi_rg);
    t.line("R pi_rgb pi_gb pi_t ", v.pi_rg);
    t.line("C pi_cgb pi_gb pi_f 100n");
    t.line("X pi_a pi_pa pi_ga pi_k ", v.pi_valve);
    t.line("X pi_b pi_pb pi_gb pi_k ", v.pi_valve);
    t.line("R pi_rb pi_k pi_t ", v.pi_rb);
    t.line("R pi_rt pi_t pi_f ", v.pi_rt);
    t.line("R pi_ra b3 pi_pa ", v.pi_ra);
    t.line("R pi_rb2 b3 pi_pb ", v.pi_rb2);
    t.line("V vb3 b3 0 in=b3");
    if (v.pi_rf > 0) t.line("R pi_rf pi_f 0 ", v.pi_rf);
    // With cpp_from_switch set the voice's own pi_cpp is ignored, and an unset switch means no
    // capacitor.
    const double cpp = v.cpp_from_switch ? sw.cpp.value_or(0.0) : v.pi_cpp;
    if (cpp > 0) t.line("C pi_cpp pi_pa pi_pb ", cpp);

    switch (v.presence.form) {
        case Presence::Form::none: break;
        case Presence::Form::pot:
            t.line("P pres pi_f prw 0 ", v.presence.pot, " lin knob=amp_presence");
            t.line("C pres_c prw 0 ", v.presence.c);
            break;
        case Presence::Form::series:
            t.line("R pres_r pi_f prx ", v.presence.series_r);
            t.line("P pres prx prw 0 ", v.presence.pot, " lin knob=amp_presence");
            t.line("C pres_c prw 0 ", v.presence.c);
            break;
    }

    const bool fixed_bias = v.bias_form < 0;
    const std::string_view bias_node = fixed_bias ? "vbias" : "0";
    if (fixed_bias) t.line("V vbias vbias 0 in=bias");

    // Must not be 0. The parallel valves of a side share one X line, so their resistors are
    // divided: 1500 ohms for two valves becomes 750.
    const double n = v.per_side;
    for (const auto& [s, plate] : {std::pair<std::string_view, std::string_view>{"a", "pi_pa"}, {"b", "pi_pb"}}) {
        const std::string og = std::string("og_") + std::string(s);
        std::string coupled = og;
        if (sw.powsplit) {
            // Cut at the output grid by a 100 kOhm line.
            coupled = std::string("ogx_") + std::string(s);
            t.line("T cut_", s, " ", coupled, " ", og, " z=100k");
        }
        t.line("C cc_", s, " ", plate, " ", coupled, " ", v.cc);
        t.line("R rbf_", s, " ", og, " ", bias_node, " ", v.rbf);
        // A voice with rst 0 gets 1 ohm here instead of a zero resistor.
        t.line("R rst_", s, " ", og, " g_", s, " ", std::max(v.rst / n, 1.0));
        t.line("X out_", s, " p_", s, " sg_", s, " g_", s, " ok ", v.out_valve, " n=", n);
        t.line("R rsc_", s, " b2 sg_", s, " ", v.rsc / n);
    }
    if (fixed_bias) {
        t.line("R rk_out ok 0 0.1");
    } else {
        t.line("R rk_out ok 0 ", v.rk);
        t.line("C ck_out ok 0 ", v.ck);
    }
    t.line("V vb1 b1 0 in=b1");
    t.line("V vb2 b2 0 in=b2");

    // Output transformer: two primary halves meeting at the rail b1, and the secondary.
    const double z = cab.impedance;
    t.line("R ot_rpa p_a ot_pa ", v.ot_rp / 2);
    t.line("R ot_rpb p_b ot_pb ", v.ot_rp / 2);
    // Inductance goes with the square of the turns, so each half has a quarter of it, and the
    // secondary scales by the impedance ratio: 12 H, 2000 ohms and an 8 ohm cabinet give 3 H a
    // half and 0.048 H.
    t.line("K ot ot_pa b1 ", v.ot_lp / 4, " b1 ot_pb ", v.ot_lp / 4, " ot_s ot_sb ", v.ot_lp * z / v.ot_zp, " k=", v.ot_k);
    t.line("R ot_rs ot_sb 0 ", v.ot_rs8 * z / 8);
    t.line("R ot_loss p_a p_b ", 8 * v.ot_zp);
    t.line("R ot_core p_a p_b ", 40 * v.ot_zp);
    t.line("R snub_r p_a snub_x ", 0.6 * v.ot_zp);
    t.line("C snub_c snub_x p_b ", 1.7e-5 / v.ot_zp);

    if (sw.dummy) {
        t.line("R dummy ot_s 0 ", z);
        // The cone output has to exist in both branches; here it reads the secondary itself.
        t.line("O cone ot_s 0");
    } else {
        // The loudspeaker's electrical side: voice coil, its lossy inductance, and the motional
        // branch whose voltage follows the cone's velocity.
        const double s = z / 8;
        const double re = 6.4 * s;
        const double ws = 2 * std::numbers::pi * cab.resonance_hz;
        // Chosen so that ws * re * cm equals q_elec and cm with lc resonates at resonance_hz, both
        // of which must be above 0. For 8 ohms, 80 Hz and a q_elec of 0.8 this gives about 249 uF
        // and 15.9 mH.
        const double cm = cab.q_elec / (ws * re);
        const double lc = 1 / (ws * ws * cm);
        t.line("R spk_re ot_s spk1 ", re);
        t.line("L spk_l1 spk1 spk2 ", 0.00015 * s);
        t.line("L spk_l2 spk2 spk3 ", 0.0007 * s);
        t.line("R spk_r2 spk2 spk3 ", 10 * s);
        t.line("R spk_res spk3 0 ", re * cab.q_mech / cab.q_elec);
        t.line("C spk_cm spk3 0 ", cm);
        t.line("L spk_lc spk3 0 ", lc);
        t.line("O cone spk3 0");
        if (sw.spkrd) t.line("R spk_rd ot_s spk2 ", s * *sw.spkrd);
        // The air in a closed or ported box stiffens the suspension.
        if (cab.back == 1 || cab.back == 3) t.line("L spk_box spk3 0 ", lc * cab.size / std::max(cab.box_stiffness, 0.6));
    }

    if (v.nfb > 0 && !sw.nonfb) {
        // At equal power the voltage grows with the root of the impedance, so the resistor does
        // too: 27000 ohms meant for a 2 ohm tap becomes 54000 at 8 ohms.
        const double r = v.nfb * std::sqrt(z / v.nfb_tap);
        if (sw.powsplit) {
            t.line("R nfb ot_s nfx ", r);
            t.line("T cut_f nfx pi_f z=", r);
        } else {
            t.line("R nfb ot_s pi_f ", r);
        }
    }

    // These currents refer to the V lines above by name.
    t.line("O ib1 I(vb1)");
    t.line("O ib2 I(vb2)");
    t.line("O ib3 I(vb3)");
    t.line("O spk ot_s 0");
    t.line("O pa p_a 0");
    return t.take();
}

}  // namespace orvik::voices
