/*
 * Runs the amplifier sample by sample: input gain and low cut, preamplifier, power stage, supply
 * and cabinet. The circuits are solved one after another and meet only through stored values: two
 * travelling waves join the preamplifier and power stage, while the rails feed both and the
 * currents they draw go to the supply. The rails a sample uses were therefore left by the supply
 * step before it. Block processing adds the direct blend, the output gain and the skipping of long
 * silence.
 */
#include "orvik/amp.hpp"

#include <cmath>
#include <numbers>

#include "korvane_base/denormals.hpp"

namespace orvik {

// Each side of the link sees its 100 kOhm junction driven by twice the incoming wave.
void Amp::step_pre(double x) noexcept {
    const AmpPorts& p = ports_;
    pre_.inputs[p.pre_sig] = x;
    // A voltage of twice the wave behind the line's resistance, written as the equivalent current:
    // a wave of 5 over 100000 ohms gives 0.0001.
    pre_.inputs[p.pre_link] = 2.0 * w_up_ / link_ohms_;
    pre_.inputs[p.pre_b4] = rails_[3];
    pre_.inputs[p.pre_b5] = rails_[4];
    pre_.step();
}

void Amp::step_power() noexcept {
    const AmpPorts& p = ports_;
    pow_.inputs[p.pow_link] = 2.0 * w_down_ / link_ohms_;
    pow_.inputs[p.pow_b1] = rails_[0];
    pow_.inputs[p.pow_b2] = rails_[1];
    pow_.inputs[p.pow_b3] = rails_[2];
    // The port is optional, as not every power stage has a bias input.
    if (p.pow_bias) pow_.inputs[*p.pow_bias] = bias_;
    pow_.step();
}

double Amp::sample(double u) noexcept {
    const unsigned factor = os_in_.factor();
    const AmpPorts& p = ports_;
    os_in_.up(u, sub_in_);
    // Here only the preamplifier runs at the raised rate. The power stage steps once per base
    // sample, so its returning wave stays fixed through the whole inner loop.
    if (power_at_base_) {
        double ib4 = 0.0, ib5 = 0.0;
        for (unsigned k = 0; k < factor; ++k) {
            step_pre(sub_in_[k]);
            // The wave sent out is the value at the junction less the wave that came in.
            sub_link_[k] = pre_.outputs[p.pre_link_out] - w_up_;
            ib4 += pre_.outputs[p.pre_ib4];
            ib5 += pre_.outputs[p.pre_ib5];
        }
        // Must come before the power stage's step, which reads this wave, and before the returning
        // wave is worked out from it.
        w_down_ = os_link_.down(sub_link_, factor);
        step_power();
        w_up_ = pow_.outputs[p.pow_link_out] - w_down_;
        // The preamplifier's currents were summed over the sub-steps and are averaged here; the
        // power stage's are single readings.
        supply_step({pow_.outputs[p.pow_ib1], pow_.outputs[p.pow_ib2], pow_.outputs[p.pow_ib3], ib4 / factor,
                     ib5 / factor});
        return pow_.outputs[p.pow_cone];
    }

    // The power stage stepped with every sub-sample, the line exchanged between them.
    std::array<double, 5> sums{};
    for (unsigned k = 0; k < factor; ++k) {
        step_pre(sub_in_[k]);
        step_power();
        // Both new waves are worked out before either is stored, because each needs the old
        // incoming one. Storing one early would take the line's one-step delay out of that
        // direction.
        const double up = pow_.outputs[p.pow_link_out] - w_down_;
        const double down = pre_.outputs[p.pre_link_out] - w_up_;
        w_up_ = up;
        w_down_ = down;
        sub_out_[k] = pow_.outputs[p.pow_cone];
        sums[0] += pow_.outputs[p.pow_ib1];
        sums[1] += pow_.outputs[p.pow_ib2];
        sums[2] += pow_.outputs[p.pow_ib3];
        sums[3] += pre_.outputs[p.pre_ib4];
        sums[4] += pre_.outputs[p.pre_ib5];
    }
    for (double& s : sums) s /= factor;
    supply_step(sums);
    return os_in_.down(sub_out_, factor);
}

namespace {

// Stops at the largest value: wrapping to 0, after about a day at 48 kHz, would make a resting
// amplifier look freshly played.
std::uint32_t plus_one(std::uint32_t n) noexcept { return n == UINT32_MAX ? n : n + 1; }

}  // namespace

double Amp::input_stage(double x) noexcept {
    double u = x * input_gain_;
    if (tight_on_) {
        // A one-pole high-pass: a constant input gives no difference, so the output fades by the
        // factor tight_a1_ each sample. With 0.99 and 0.98 as the two factors, a step to 1 gives
        // 0.99, then 0.9702.
        const double y = (u - tight_x1_) * tight_b0_ + tight_a1_ * tight_y1_;
        tight_x1_ = u;
        tight_y1_ = y;
        u = y;
    }
    return u;
}

double Amp::miked_sample(double x) noexcept { return cabinet_.run(sample(input_stage(x))); }

void Amp::process(std::span<double> block) noexcept {
    const korvane_base::FlushDenormals flush;
    // Without a coarse model this is null and silent samples are simulated like any others.
    rest::Coarse* const rest = coarse_ ? &*coarse_ : nullptr;
    std::uint64_t idle_samples = 0;
    for (double& x : block) {
        // Silence past the rest length is not simulated: the coarse circuits settle it instead.
        if (rest && x == 0.0 && silence_ >= rest_length_) {
            // Rest is entered once per silence, on its first skipped sample. An amplifier that has
            // not yet simulated a sample has nothing to settle. Skipped samples stay in the block
            // as the zeros they are.
            if (!idle_) {
                if (!untouched_) enter_rest(*rest);
                idle_ = true;
            }
            silence_ = plus_one(silence_);
            ++idle_samples;
            continue;
        }
        // Sound is back: the samples skipped so far in this block are settled first, then the fine
        // circuits are woken, and only then is this sample simulated. Earlier blocks settled their
        // own share at their end.
        if (idle_) {
            if (!untouched_) {
                catch_up(*rest, idle_samples);
                wake(*rest);
            }
            idle_ = false;
        }
        idle_samples = 0;
        untouched_ = false;

        const double u = input_stage(x);
        double w = cabinet_.run(sample(u));
        if (blend_ > 0.0) w = w * (1.0 - blend_) + direct_.step(u) * blend_ * direct_gain_;
        const double o = w * output_gain_;
        // Input and output must both stay quiet for the count to grow, so a ringing tail delays
        // rest. Rest also needs an input of exactly 0, so a tiny non-zero sample is still
        // simulated.
        silence_ = std::abs(u) > 1e-6 || std::abs(o) > 1e-5 ? 0 : plus_one(silence_);
        x = o;
    }
    if (idle_samples > 0 && !untouched_) catch_up(*rest, idle_samples);
}

void Amp::set_supply_inputs(double mains, const std::array<double, 5>& loads) noexcept {
    // A block's inputs sit after its states in z.
    supply_.z[supply_.nx + ports_.sup_mains] = mains;
    for (std::size_t i = 0; i < 5; ++i) supply_.z[supply_.nx + ports_.sup_load[i]] = loads[i];
}

// Takes the currents drawn from the five rails during one base sample and renews the rails for the
// next. With a divider of 1 the supply is solved every sample; otherwise once per divider samples,
// on the mean current.
void Amp::supply_step(const std::array<double, 5>& currents) noexcept {
    const AmpPorts& p = ports_;
    currents_ = currents;
    if (divider_ == 1) {
        const double mains = dc_model_ ? dc_level_ : ac_amplitude_ * std::sin(2.0 * std::numbers::pi * phase_);
        // At 48000 samples a second this adds 0.00125 cycles, so 800 samples make one mains cycle.
        // The wrap keeps the phase from 0 up to 1.
        phase_ += 60.0 / rate_;
        phase_ -= std::floor(phase_);
        set_supply_inputs(mains, currents);
        supply_.step();
        // With freeze set the supply is still solved, but the rails keep their values.
        if (!switches_.freeze)
            for (std::size_t i = 0; i < 5; ++i) rails_[i] = supply_.outs[p.sup_rail[i]];
        return;
    }
    phase_ += 60.0 / rate_;
    phase_ -= std::floor(phase_);
    for (std::size_t i = 0; i < 5; ++i) sums_[i] += currents[i];
    if (++div_count_ == divider_) {
        std::array<double, 5> mean{};
        // With a divider of 4, currents of 1, 2, 3 and 2 load the supply with 2.
        for (std::size_t i = 0; i < 5; ++i) mean[i] = sums_[i] / divider_;
        sums_ = {};
        set_supply_inputs(dc_level_, mean);
        supply_.step();
        // Copied before the loop below overwrites the newest rails.
        prev_rails_ = newest_rails_;
        for (std::size_t i = 0; i < 5; ++i) newest_rails_[i] = supply_.outs[p.sup_rail[i]];
        div_count_ = 0;
    }
    if (!switches_.freeze) {
        const double f = div_count_ == 0 ? 1.0 : static_cast<double>(div_count_) / divider_;
        for (std::size_t i = 0; i < 5; ++i) rails_[i] = prev_rails_[i] + (newest_rails_[i] - prev_rails_[i]) * f;
    }
}

std::vector<double> Amp::state() const {
    std::vector<double> out(rest::state_size(pre_, pow_, supply_));
    rest::get3(pre_, pow_, supply_, out);
    return out;
}

std::uint64_t Amp::newton_failures() const noexcept {
    // The supply is a single block with its own count, while the other two circuits each hold a
    // list of blocks.
    std::uint64_t n = supply_.n_fail;
    for (const split::Circuit* c : {&pre_, &pow_})
        for (const circuit::Block& b : c->blocks) n += b.n_fail;
    return n;
}

}  // namespace orvik
