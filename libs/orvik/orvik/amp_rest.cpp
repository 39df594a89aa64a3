// Settling through silence: a coarse copy of the three circuits, stepped K samples at a time,
// carries the amplifier's state while the input is silent, so that playing resumes from where
// the circuits would have drifted to (supply recharging, coupling capacitors discharging)
// without simulating every silent sample. All of it runs on the audio thread inside `process`:
// the work vectors were sized at the build, so nothing here allocates.
#include <charconv>
#include <cmath>

#include "orvik/amp.hpp"
#include "orvik/circuit/diag.hpp"

namespace orvik {

namespace {


void coarse_state(const rest::Coarse& c, std::span<double> out) noexcept { rest::get3(c.pre, c.power, c.supply, out); }

// Moves a state between the fine and the coarse time step, from its means over two successive
// steps A and B: the part that depends on the step, (B - sigma A) / 2, scales by r^sigma (r the
// ratio of the steps); the rest, (B + sigma A) / 2, carries over.
void convert(std::span<const double> a, std::span<const double> b, std::span<const double> sigma,
             std::span<const double> r, std::span<double> out) noexcept {
    for (std::size_t j = 0; j < out.size(); ++j)
        out[j] = 0.5 * (b[j] - sigma[j] * a[j]) * r[j] + 0.5 * (b[j] + sigma[j] * a[j]);
}

void coarse_round_line(std::uint64_t rounds, double moved) noexcept {
    char num[24];
    const auto res = std::to_chars(num, num + sizeof num, rounds);
    const std::size_t len = static_cast<std::size_t>(res.ptr - num);
    circuit::diag::Writer w;
    w.text("coarse round ");
    for (std::size_t pad = len; pad < 5; ++pad) w.text(" ");
    w.text(std::string_view(num, len)).text(": moved ").exponent3(moved).text(" V\n");
}

}  // namespace

void Amp::coarse_step(rest::Coarse& c) noexcept {
    const AmpPorts& p = ports_;
    coarse_state(c, c.before);
    const double e = switches_.noex ? 0.0 : (c.k_value - 1.0) / c.k_value;
    const auto rail = [&](std::size_t i) { return c.rails[i] + (c.rails[i] - c.prev_rails[i]) * e; };

    c.pre.inputs[p.pre_sig] = 0.0;
    c.pre.inputs[p.pre_link] = 2.0 * c.c_up / c.line_z;
    c.pre.inputs[p.pre_b4] = rail(3);
    c.pre.inputs[p.pre_b5] = rail(4);
    c.pre.step();

    c.power.inputs[p.pow_link] = 2.0 * c.c_down / c.line_z;
    c.power.inputs[p.pow_b1] = rail(0);
    c.power.inputs[p.pow_b2] = rail(1);
    c.power.inputs[p.pow_b3] = rail(2);
    if (p.pow_bias) c.power.inputs[*p.pow_bias] = bias_;
    c.power.step();

    c.prev_c_up = c.c_up;
    c.prev_c_down = c.c_down;
    const double up = c.power.outputs[p.pow_link_out] - c.c_down;
    const double down = c.pre.outputs[p.pre_link_out] - c.c_up;
    c.c_up = up;
    c.c_down = down;
    c.c_pre = down;

    circuit::Block& s = c.supply;
    s.z[s.nx + p.sup_mains] = dc_level_;
    const double loads[5] = {c.power.outputs[p.pow_ib1], c.power.outputs[p.pow_ib2], c.power.outputs[p.pow_ib3],
                             c.pre.outputs[p.pre_ib4], c.pre.outputs[p.pre_ib5]};
    for (std::size_t i = 0; i < 5; ++i) s.z[s.nx + p.sup_load[i]] = loads[i];
    s.step();
    c.prev_rails = c.rails;
    for (std::size_t i = 0; i < 5; ++i) c.rails[i] = s.outs[p.sup_rail[i]];

    coarse_state(c, c.after);
    ++c.steps;
}

// n steps whose last two states are averaged: the trapezoidal coarse steps ring at the Nyquist
// rate of the coarse step, and the mean of two successive states cancels that ringing.
void Amp::coarse_round(rest::Coarse& c, unsigned n) noexcept {
    for (unsigned i = 1; i < n; ++i) coarse_step(c);
    const std::array<double, 8> snap = {c.c_up,     c.c_down,   c.c_pre,    c.rails[0],
                                        c.rails[1], c.rails[2], c.rails[3], c.rails[4]};
    c.snapshot = snap;
    coarse_step(c);
    for (std::size_t j = 0; j < c.size(); ++j) c.mid[j] = (c.before[j] + c.after[j]) / 2.0;
    rest::set3(c.pre, c.power, c.supply, c.mid);
    double* now[8] = {&c.c_up, &c.c_down, &c.c_pre, &c.rails[0], &c.rails[1], &c.rails[2], &c.rails[3], &c.rails[4]};
    for (std::size_t i = 0; i < 8; ++i) *now[i] = (*now[i] + snap[i]) / 2.0;

    double moved = 0.0;
    for (std::size_t j = 0; j < c.size(); ++j) {
        const double t = std::abs(c.mid[j] - c.prev_mid[j]) / c.scale[j];
        if (t > moved) moved = t;  // a NaN term never compares greater
    }
    c.prev_mid = c.mid;

    ++c.rounds;
    if (switches_.coarsedbg && (c.rounds <= 8 || c.rounds % 100 == 0)) coarse_round_line(c.rounds, moved);
    if (moved < switches_.stillv) {
        ++c.still_rounds;
        if (static_cast<double>(c.still_rounds) * c.k_value >= 0.2 * rate_) c.done = true;
    } else {
        c.still_rounds = 0;
    }
}

void Amp::enter_rest(rest::Coarse& c) noexcept {
    // Three successive fine states give the means over two successive steps, A and B.
    std::span<double> xa = c.before, xb = c.after, xc = c.mid;
    rest::get3(pre_, pow_, supply_, xa);
    pre_.step();
    pow_.step();
    supply_.step();
    rest::get3(pre_, pow_, supply_, xb);
    pre_.step();
    pow_.step();
    supply_.step();
    pre_.scale_waves(c.pre_wave_scale);
    pow_.scale_waves(c.power_wave_scale);
    rest::get3(pre_, pow_, supply_, xc);
    for (std::size_t j = 0; j < c.size(); ++j) {
        const double a = (xa[j] + xb[j]) / 2.0;
        const double b = (xb[j] + xc[j]) / 2.0;
        xa[j] = a;
        xb[j] = b;
    }
    convert(xa, xb, c.sigma, c.r_sigma, c.prev_mid);
    rest::set3(c.pre, c.power, c.supply, c.prev_mid);

    const AmpPorts& p = ports_;
    const double rho = c.line_z / link_ohms_;
    const double v_pre = pre_.outputs[p.pre_link_out];
    const double v_pow = pow_.outputs[p.pow_link_out];
    c.c_up = 0.5 * (v_pre + rho * (2.0 * w_up_ - v_pre));
    c.c_down = 0.5 * (v_pow + rho * (2.0 * w_down_ - v_pow));
    c.c_pre = v_pre - w_up_;
    c.rails = rails_;
    c.prev_rails = rails_;
    c.prev_c_up = c.c_up;
    c.prev_c_down = c.c_down;

    c.idle = 0;
    c.steps = 0;
    c.rounds = 0;
    c.still_rounds = 0;
    c.done = false;
    coarse_round(c, 1);
}

// A round of 4 coarse steps (4K samples of circuit time) every 3.5K idle samples runs the coarse
// circuits 8/7 as fast as real time, so they reach rest within the silence that called for it.
void Amp::catch_up(rest::Coarse& c, std::uint64_t idle_samples) noexcept {
    c.idle += idle_samples;
    // In 64 bits: a huge ORVIK_COARSE must not wrap the period to 0 and loop forever.
    const std::uint64_t period = 7 * static_cast<std::uint64_t>(c.k) / 2;
    while (c.idle >= period) {
        c.idle -= period;
        if (!c.done) coarse_round(c, 4);
    }
}

void Amp::wake(rest::Coarse& c) noexcept {
    coarse_step(c);  // before = S0, after = S1
    for (std::size_t j = 0; j < c.size(); ++j) c.mid[j] = (c.before[j] + c.after[j]) / 2.0;
    coarse_step(c);
    c.pre.scale_waves(1.0 / c.pre_wave_scale);
    c.power.scale_waves(1.0 / c.power_wave_scale);
    coarse_state(c, c.after);
    convert(c.mid, c.after, c.sigma, c.r_neg_sigma, c.before);
    rest::set3(pre_, pow_, supply_, c.before);

    const AmpPorts& p = ports_;
    const double back = link_ohms_ / c.line_z;
    const double v_pre = c.pre.outputs[p.pre_link_out];
    const double v_pow = c.power.outputs[p.pow_link_out];
    w_up_ = 0.5 * (v_pre + back * (2.0 * c.c_up - v_pre));
    w_down_ = 0.5 * (v_pow + back * (2.0 * c.c_down - v_pow));
    rails_ = c.rails;
    os_link_.fill_down(c.c_pre);
}

}  // namespace orvik
