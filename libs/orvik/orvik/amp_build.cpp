// The amplifier's assembly: three circuits from their texts, their joint operating point, the
// supply model played with, the coarse settling circuits, the cabinet and the signal path.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "korvane_base/number_text.hpp"
#include "korvane_base/numeric.hpp"
#include "orvik/amp.hpp"
#include "orvik/circuit/dc_resistance.hpp"
#include "orvik/circuit/diag.hpp"
#include "orvik/knob_choice.hpp"
#include "orvik/split/parts.hpp"
#include "orvik/tube/valves.hpp"
#include "orvik/voices/power_stage.hpp"

namespace orvik {

namespace {

using Rails = std::array<double, 5>;

// The 100 kOhm junction each side of the preamplifier-power link ends in: a resistor to ground,
// a current source driven by the incoming wave and a probe of the node.
std::string junction(double ohms, std::string_view node) {
    const std::string n(node);
    return "R lk_r " + n + " 0 " + korvane_base::number_text(ohms) + "\nI lk_i " + n + " 0 in=link\nO link " + n +
           " 0\n";
}

// The line between preamplifier and power stage is 100 kOhm, near what the master control
// shows at its usual settings (92-95 kOhm at the middle of its travel). Below that the line is
// mismatched at the preamplifier's end: towards the bottom of the control it reflects most of what
// the inverter sends back, stands at the inverter's input as a stub (a reactance growing with
// frequency) instead of the control's few ohms, and rings near 3.5 kHz with every note; at 0,
// with the power stage's feedback, it whistles with no input although the circuit is quiet there.
// So the line never exceeds the preamplifier's own output resistance by more than a tenth: at the
// usual settings it stays 100 kOhm, below them it is matched and passes the wave on unreflected.
double line_ohms_for(const circuit::Netlist& preamp) {
    const auto at = std::find(preamp.nodes.begin(), preamp.nodes.end(), "pre_out");
    if (at == preamp.nodes.end()) return Amp::kLinkOhms;
    const auto r = circuit::dc_resistance(preamp, static_cast<std::size_t>(at - preamp.nodes.begin()));
    return r ? std::min(Amp::kLinkOhms, 1.1 * *r) : Amp::kLinkOhms;
}

// The lines that cut a preamplifier into blocks were chosen at its rate of 96 kHz (48 kHz, twice
// oversampled). A line of one step is no component: it joins two blocks through a delay of one
// step, and where it meets a triode's grid, whose grid-plate capacitance reaches the plate and
// the line that leaves it, the two lines close a loop around the valve that rings near a quarter
// of the step's rate unless the grid's line is high enough. How high grows with the step, as the
// capacitances' companion resistance (the step over twice the capacitance) does: at 64 kHz the
// lines of 96 kHz rang by themselves with the gain or the treble up. So at a longer step each line
// grows by the step over 1/96 kHz. At a shorter step they keep their values: lines shortened in
// proportion rang at 192 kHz, where the tuned ones are quiet.
constexpr double kLinesTunedAt = 96000.0;
double preamp_line_scale(double preamp_rate) { return std::max(1.0, kLinesTunedAt / preamp_rate); }

// The link between preamplifier and power stage was chosen at a step of 1/48 kHz. At a shorter
// step it is shortened in proportion: at 88.2 and 96 kHz, where the preamplifier is no longer
// oversampled, the link of 48 kHz closed a loop from the inverter's grid through the treble
// control and the master at 10 back to it that rang near a quarter of the rate with no input.
// At a longer step it keeps its value, which matches the preamplifier's output.
constexpr double kLinkTunedAt = 48000.0;
double link_scale(double link_rate) { return std::min(1.0, kLinkTunedAt / link_rate); }

std::optional<std::size_t> find(const std::vector<std::string>& names, std::string_view name) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return std::nullopt;
    return static_cast<std::size_t>(it - names.begin());
}

struct PortError {
    std::string text;
};

// The cabinet response length at a rate: 42.7 ms rounded to a power of two, halved from 2049 up.
std::size_t cabinet_length(double rate) {
    const std::size_t n = korvane_base::saturating_cast<std::size_t>(std::floor(0.0427 * rate));
    if (n < 2) return 1;
    const std::size_t p = std::bit_ceil(n);
    return n >= 2049 ? p / 2 : p;
}

}  // namespace

// The assembly's working state; a friend of Amp so it can fill the record.
struct AmpBuilder {
    AmpBuilder(const voices::Voice& v, const circuit::KnobLookup& k, const Switches& s, double r)
        : voice(v), knob(k), sw(s), rate(r) {}

    const voices::Voice& voice;
    const circuit::KnobLookup& knob;
    const Switches& sw;
    double rate;
    Amp amp;

    split::Parts pre_parts, pow_parts;
    circuit::Netlist supply_net;
    std::vector<std::string> supply_outputs;
    double dt_pre = 0.0, dt_pow = 0.0;

    // Mains run state.
    double phase = 0.0;
    Rails loads{};
    std::vector<double> supply_in;

    struct Point {
        split::Circuit pre, pow;
        double bias = 0.0;
        Rails loads{};
    };

    std::expected<void, std::string> ports() {
        AmpPorts& p = amp.ports_;
        const auto in = [](const std::vector<std::string>& names, std::string_view n, std::size_t& at) -> bool {
            const auto i = find(names, n);
            if (i) at = *i;
            return i.has_value();
        };
        const auto need = [&](bool ok, std::string_view what, std::string_view name) -> std::optional<std::string> {
            if (ok) return std::nullopt;
            return std::string(what) + std::string(name);
        };
        const std::pair<std::string_view, std::size_t*> pre_in[] = {
            {"sig", &p.pre_sig}, {"link", &p.pre_link}, {"b4", &p.pre_b4}, {"b5", &p.pre_b5}};
        for (auto [n, at] : pre_in)
            if (auto e = need(in(pre_parts.inputs, n, *at), "no input ", n)) return std::unexpected(*e);
        const std::pair<std::string_view, std::size_t*> pre_out[] = {
            {"link", &p.pre_link_out}, {"ib4", &p.pre_ib4}, {"ib5", &p.pre_ib5}};
        for (auto [n, at] : pre_out)
            if (auto e = need(in(pre_parts.outputs, n, *at), "no output ", n)) return std::unexpected(*e);
        const std::pair<std::string_view, std::size_t*> pow_in[] = {
            {"link", &p.pow_link}, {"b1", &p.pow_b1}, {"b2", &p.pow_b2}, {"b3", &p.pow_b3}};
        for (auto [n, at] : pow_in)
            if (auto e = need(in(pow_parts.inputs, n, *at), "no input ", n)) return std::unexpected(*e);
        p.pow_bias = find(pow_parts.inputs, "bias");
        const std::pair<std::string_view, std::size_t*> pow_out[] = {{"link", &p.pow_link_out}, {"ib1", &p.pow_ib1},
                                                                     {"ib2", &p.pow_ib2},        {"ib3", &p.pow_ib3},
                                                                     {"cone", &p.pow_cone}};
        for (auto [n, at] : pow_out)
            if (auto e = need(in(pow_parts.outputs, n, *at), "no output ", n)) return std::unexpected(*e);
        if (auto e = need(in(supply_net.inputs, "mains", p.sup_mains), "no input ", "mains")) return std::unexpected(*e);
        for (std::size_t i = 0; i < 5; ++i) {
            const std::string n = "l" + std::to_string(i + 1);
            if (auto e = need(in(supply_net.inputs, n, p.sup_load[i]), "no input ", n)) return std::unexpected(*e);
        }
        for (std::size_t i = 0; i < 5; ++i) {
            const std::string n = "b" + std::to_string(i + 1);
            if (auto e = need(in(supply_outputs, n, p.sup_rail[i]), "no output ", n)) return std::unexpected(*e);
        }
        return {};
    }

    // Advances the supply block `count` samples on the mains (or the fixed level when the block is
    // the direct form and amplitude stands for it), returns the rails after the last.
    Rails run(circuit::Block& block, double seconds, double amplitude) {
        const auto count = korvane_base::saturating_cast<std::size_t>(std::floor(seconds * rate));
        for (std::size_t s = 0; s < count; ++s) step_supply(block, amplitude);
        return rails_of(block);
    }

    void step_supply(circuit::Block& block, double amplitude) {
        supply_in[amp.ports_.sup_mains] = amplitude * std::sin(2.0 * std::numbers::pi * phase);
        for (std::size_t i = 0; i < 5; ++i) supply_in[amp.ports_.sup_load[i]] = loads[i];
        block.set_inputs(supply_in);
        block.step();
        phase += 60.0 / rate;
        phase -= std::floor(phase);
    }

    Rails rails_of(const circuit::Block& block) const {
        Rails v{};
        for (std::size_t i = 0; i < 5; ++i) v[i] = block.outs[amp.ports_.sup_rail[i]];
        return v;
    }

    // The mean of b1 over six mains cycles.
    double mean_b1(circuit::Block& block, double amplitude) {
        const auto count = korvane_base::saturating_cast<std::size_t>(std::floor(rate / 60.0 * 6.0));
        double sum = 0.0;
        for (std::size_t s = 0; s < count; ++s) {
            step_supply(block, amplitude);
            sum += block.outs[amp.ports_.sup_rail[0]];
        }
        return count == 0 ? rails_of(block)[0] : sum / static_cast<double>(count);
    }

    // Both circuits compiled at the rails V and stepped once, with the bias for them and the
    // currents they draw.
    std::expected<Point, std::string> evaluate(const Rails& v) {
        Point pt;
        if (voice.bias_form < 0) {
            const auto valve = tube::pentode_named(voice.out_valve);
            if (!valve) return std::unexpected("an unknown output tube");
            double lo = -150.0, hi = 0.0;
            for (int i = 0; i < 60; ++i) {
                const double mid = (lo + hi) / 2.0;
                if (valve->eval(mid, v[1] - 5.0, v[0] - 5.0)[0] > voice.idle_current) hi = mid;
                else lo = mid;
            }
            pt.bias = (lo + hi) / 2.0;
        }
        const AmpPorts& p = amp.ports_;
        std::vector<double> pre_in(pre_parts.inputs.size(), 0.0);
        pre_in[p.pre_b4] = v[3];
        pre_in[p.pre_b5] = v[4];
        auto pre = pre_parts.compile(dt_pre, pre_in);
        if (!pre) return std::unexpected(pre.error());
        std::vector<double> pow_in(pow_parts.inputs.size(), 0.0);
        pow_in[p.pow_b1] = v[0];
        pow_in[p.pow_b2] = v[1];
        pow_in[p.pow_b3] = v[2];
        if (p.pow_bias) pow_in[*p.pow_bias] = pt.bias;
        auto pow = pow_parts.compile(dt_pow, pow_in);
        if (!pow) return std::unexpected(pow.error());
        pt.pre = std::move(*pre);
        pt.pow = std::move(*pow);
        pt.pre.step();
        pt.pow.step();
        pt.loads = {pt.pow.outputs[p.pow_ib1], pt.pow.outputs[p.pow_ib2], pt.pow.outputs[p.pow_ib3],
                    pt.pre.outputs[p.pre_ib4], pt.pre.outputs[p.pre_ib5]};
        return pt;
    }

    std::expected<circuit::Block, std::string> compile_supply(const circuit::Netlist& net, double dt, double mains) {
        std::vector<double> in(net.inputs.size(), 0.0);
        in[amp.ports_.sup_mains] = mains;
        for (std::size_t i = 0; i < 5; ++i) in[amp.ports_.sup_load[i]] = loads[i];
        return circuit::Block::compile(net, dt, in);
    }
};

std::expected<Amp, std::string> Amp::build(const circuit::KnobLookup& knob, double rate) {
    return build(knob, rate, Switches::from_environment());
}

std::expected<Amp, std::string> Amp::build(const circuit::KnobLookup& knob, double rate, const Switches& sw) {
    const voices::Voice& voice = voices::voice_for(knob("amp_voice"));
    const cab::Cabinet cabinet = cab::Cabinet::from_knobs(knob);
    Texts texts;
    texts.preamp = voices::preamp_text(voice, knob("amp_input"));
    texts.power = voices::power_stage_text(voice, cabinet, sw);
    texts.supply = voice.supply.netlist_as(knob("amp_sag"), false);
    return assemble(voice, cabinet, texts, knob, rate, sw);
}

std::expected<Amp, std::string> Amp::assemble(const voices::Voice& voice, const cab::Cabinet& cabinet,
                                              const Texts& texts, const circuit::KnobLookup& knob, double rate,
                                              const Switches& sw) {
    using korvane_base::number_text;
    if (!(rate > 0.0) || !std::isfinite(rate)) return std::unexpected("a sample rate of " + number_text(rate));
    AmpBuilder b(voice, knob, sw, rate);
    Amp& amp = b.amp;
    amp.switches_ = sw;
    amp.rate_ = rate;

    const unsigned factor = dsp::oversampling_factor(sw.os, rate);
    amp.os_in_ = dsp::Oversampler(factor);
    b.dt_pre = 1.0 / (factor * rate);
    amp.power_at_base_ = !sw.powos;
    b.dt_pow = sw.powos ? b.dt_pre : 1.0 / rate;

    auto preamp = split::Parts::scale_lines(texts.preamp, preamp_line_scale(factor * rate));
    if (!preamp) return std::unexpected(preamp.error());
    auto alone = split::Parts::parse(*preamp, knob);
    if (!alone) return std::unexpected(alone.error());
    amp.link_ohms_ = line_ohms_for(alone->whole) * link_scale(sw.powos ? factor * rate : rate);
    auto pre = split::Parts::parse(*preamp + junction(amp.link_ohms_, "pre_out"), knob);
    if (!pre) return std::unexpected(pre.error());
    b.pre_parts = std::move(*pre);
    auto pow = split::Parts::parse(texts.power + junction(amp.link_ohms_, "pi_in"), knob);
    if (!pow) return std::unexpected(pow.error());
    b.pow_parts = std::move(*pow);
    auto sup = circuit::Netlist::parse(texts.supply, knob);
    if (!sup) return std::unexpected(sup.error());
    b.supply_net = std::move(*sup);
    for (const auto& [name, spec] : b.supply_net.outputs) b.supply_outputs.push_back(name);
    if (auto ok = b.ports(); !ok) return std::unexpected(ok.error());

    // Operating point: the mains supply run up under the circuits' loads.
    const double a = voice.supply.mains;
    const voices::Supply& s = voice.supply;
    b.supply_in.assign(b.supply_net.inputs.size(), 0.0);
    auto mains_block = b.compile_supply(b.supply_net, 1.0 / rate, a);
    if (!mains_block) return std::unexpected(mains_block.error());
    Rails v = b.run(*mains_block, 0.15, a);
    auto pt = b.evaluate(v);
    if (!pt) return std::unexpected(pt.error());
    b.loads = pt->loads;
    v = b.run(*mains_block, 0.25, a);
    pt = b.evaluate(v);
    if (!pt) return std::unexpected(pt.error());
    b.loads = pt->loads;

    // The rectifier's sag as a source resistance, so a direct-current supply can play it.
    double added = 0.0;
    if (!sw.acmains) {
        const double m0 = b.mean_b1(*mains_block, a);
        const double di = 0.25 * b.loads[0] + 0.01;
        const Rails kept = b.loads;
        b.loads[0] += di;
        b.run(*mains_block, 0.2, a);
        const double m1 = b.mean_b1(*mains_block, a);
        b.loads = kept;
        b.run(*mains_block, 0.2, a);
        const double r_src = (m0 - m1) / di;
        double total = m0 / 220000.0;
        for (double l : b.loads) total += l;
        const double current = std::max(total, 1e-6);
        const double k = voices::rectifier_k(knob("amp_sag"));
        const double r_dc = (2.0 / 3.0) * std::pow(current / k, 2.0 / 3.0) / current + s.rw;
        added = std::max(r_src - r_dc, 0.0);
        if (sw.loads)
            circuit::diag::write_stderr(fmt::format("sag: ac source {:.1f} ohm, dc {:.1f}, added {:.1f}\n", r_src, r_dc, added));
    }

    amp.dc_model_ = !sw.acmains;
    amp.divider_ = sw.acmains ? 1u
                              : std::max(korvane_base::saturating_cast<unsigned>(std::round(sw.supdiv * rate / 48000.0)), 1u);
    voices::Supply playing = s;
    playing.rw = s.rw + added;
    auto playing_net = circuit::Netlist::parse(sw.acmains ? texts.supply : playing.netlist_as(knob("amp_sag"), true), knob);
    if (!playing_net) return std::unexpected(playing_net.error());

    // Rails down the RC chain for the loads, until they stop moving.
    for (int pass = 0; pass < 16; ++pass) {
        const Rails old = v;
        const auto& l = b.loads;
        v[1] = v[0] - s.rch * (l[1] + l[2] + l[3] + l[4]);
        v[2] = v[1] - s.rpi * (l[2] + l[3] + l[4]);
        v[3] = v[2] - s.rp2 * (l[3] + l[4]);
        v[4] = v[3] - s.rp1 * l[4];
        pt = b.evaluate(v);
        if (!pt) return std::unexpected(pt.error());
        b.loads = pt->loads;
        double change = 0.0;
        for (std::size_t i = 1; i < 5; ++i) change = std::max(change, std::abs(v[i] - old[i]));
        if (change < 0.01) break;
    }

    // The playing supply's level, tuned so that its b1 lands on the rail found.
    const double dt_supply = amp.divider_ / rate;
    double m = a;
    std::optional<circuit::Block> supply;
    double compiled_with = m;
    for (int pass = 0; pass < 3; ++pass) {
        auto block = b.compile_supply(*playing_net, dt_supply, m);
        if (!block) return std::unexpected(block.error());
        std::vector<double> in(playing_net->inputs.size(), 0.0);
        in[amp.ports_.sup_mains] = m;
        for (std::size_t i = 0; i < 5; ++i) in[amp.ports_.sup_load[i]] = b.loads[i];
        block->set_inputs(in);
        block->step();
        const Rails got = b.rails_of(*block);
        if (sw.loads) {
            circuit::diag::Writer w;
            w.text("mains ").text(number_text(m)).text(": dc rails ").full_list(got).text(" want ").full_list(v).text("\n");
        }
        compiled_with = m;
        m = m + v[0] - got[0];
        supply = std::move(*block);
    }
    amp.dc_level_ = compiled_with;
    amp.ac_amplitude_ = a;

    if (!sw.acmains) {
        v = b.rails_of(*supply);
    } else {
        b.phase = 0.25;
        v = b.run(*supply, 0.5, a);
    }
    amp.phase_ = b.phase;
    pt = b.evaluate(v);
    if (!pt) return std::unexpected(pt.error());
    b.loads = pt->loads;
    amp.pre_ = std::move(pt->pre);
    amp.pow_ = std::move(pt->pow);
    amp.bias_ = pt->bias;
    amp.supply_ = std::move(*supply);
    amp.rails_ = amp.prev_rails_ = amp.newest_rails_ = v;
    amp.currents_ = b.loads;

    // Coarse copies for settling through silence.
    if (!sw.acmains && amp.divider_ == 1 && !sw.norest) {
        const unsigned c = sw.coarse;
        const double dt_c = c / rate;
        const double pre_ratio = dt_c / b.dt_pre, pow_ratio = dt_c / b.dt_pow;
        const double r = sw.linescale ? amp.link_ohms_ * pre_ratio : amp.link_ohms_;
        auto pre_text = split::Parts::scale_lines(*preamp, sw.linescale ? pre_ratio : 1.0);
        if (!pre_text) return std::unexpected(pre_text.error());
        auto pow_text = split::Parts::scale_lines(texts.power, sw.linescale ? pow_ratio : 1.0);
        if (!pow_text) return std::unexpected(pow_text.error());
        auto cpre_parts = split::Parts::parse(*pre_text + junction(r, "pre_out"), knob);
        if (!cpre_parts) return std::unexpected(cpre_parts.error());
        auto cpow_parts = split::Parts::parse(*pow_text + junction(r, "pi_in"), knob);
        if (!cpow_parts) return std::unexpected(cpow_parts.error());
        // The rest steps address the coarse circuits through the fine circuits' port indexes.
        if (cpre_parts->inputs != b.pre_parts.inputs || cpre_parts->outputs != b.pre_parts.outputs ||
            cpow_parts->inputs != b.pow_parts.inputs || cpow_parts->outputs != b.pow_parts.outputs)
            return std::unexpected("the coarse circuits' ports differ from the fine ones");
        const AmpPorts& p = amp.ports_;
        std::vector<double> pre_in(cpre_parts->inputs.size(), 0.0);
        if (auto i = cpre_parts->input_index("b4")) pre_in[*i] = v[3];
        if (auto i = cpre_parts->input_index("b5")) pre_in[*i] = v[4];
        auto cpre = cpre_parts->compile(dt_c, pre_in);
        if (!cpre) return std::unexpected(cpre.error());
        std::vector<double> pow_in(cpow_parts->inputs.size(), 0.0);
        for (const auto& [name, value] : {std::pair<std::string_view, double>{"b1", v[0]}, {"b2", v[1]}, {"b3", v[2]},
                                          {"bias", amp.bias_}})
            if (auto i = cpow_parts->input_index(name)) pow_in[*i] = value;
        auto cpow = cpow_parts->compile(dt_c, pow_in);
        if (!cpow) return std::unexpected(cpow.error());
        std::vector<double> sup_in(playing_net->inputs.size(), 0.0);
        sup_in[p.sup_mains] = amp.dc_level_;
        for (std::size_t i = 0; i < 5; ++i) sup_in[p.sup_load[i]] = b.loads[i];
        auto csup = circuit::Block::compile(*playing_net, dt_c, sup_in);
        if (!csup) return std::unexpected(csup.error());
        rest::Coarse coarse = rest::Coarse::make(c, std::move(*cpre), std::move(*cpow), std::move(*csup), pre_ratio,
                                                 pow_ratio, static_cast<double>(c));
        coarse.pre_wave_scale = sw.linescale ? pre_ratio : 1.0;
        coarse.power_wave_scale = sw.linescale ? pow_ratio : 1.0;
        coarse.line_z = r;
        amp.coarse_ = std::move(coarse);
    }

    // The cabinet.
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<double> response = cabinet.impulse_response(rate, cabinet_length(rate));
    if (sw.timing) {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        circuit::diag::write_stderr(fmt::format("  cab ir {:.1f} ms\n", ms));
    }
    amp.cabinet_ = conv::Convolver(response);

    // Input and output.
    const double tight = knob("amp_tight");
    amp.tight_on_ = tight > 1.0;
    if (amp.tight_on_) {
        const double t = std::tan(std::numbers::pi * tight / rate);
        amp.tight_b0_ = 1.0 / (1.0 + t);
        amp.tight_a1_ = (1.0 - t) / (1.0 + t);
    }
    amp.input_gain_ = std::pow(10.0, knob("pickup_level") / 20.0);
    amp.blend_ = knob_clamp(knob("amp_di"), 0.0, 1.0);
    amp.level_ = std::pow(10.0, knob("amp_level") / 20.0);
    amp.output_gain_ = 1.0;  // level times the trim, set when the amplifier is made

    // The direct signal waits for the oversamplers and the sound's flight to the microphone.
    amp.direct_ = dsp::Delay(amp.os_in_.latency() + (knob("cab_mic_distance") / 100.0 + 0.02) / 343.0 * rate);

    amp.rest_length_ = korvane_base::saturating_cast<std::uint32_t>(sw.rest * rate);

    const auto spk = find(b.pow_parts.outputs, "spk");
    if (!spk) return std::unexpected("no output spk");
    amp.ports_.pow_spk = *spk;

    amp.os_link_ = dsp::Oversampler(factor);
    const double link = amp.pre_.outputs[amp.ports_.pre_link_out];
    amp.w_up_ = amp.w_down_ = link;
    return std::move(b.amp);
}

}  // namespace orvik
