#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "orvik/circuit/block.hpp"
#include "orvik/split/circuit.hpp"

namespace orvik::rest {

// The number of values get3 writes for these circuits.
std::size_t state_size(const split::Circuit& a, const split::Circuit& b, const circuit::Block& block) noexcept;

// The joint state of the amplifier's three circuits: the block's state variables, then a's
// (every block's states in order, then both waves of every cut line), then b's.
void get3(const split::Circuit& a, const split::Circuit& b, const circuit::Block& block, std::span<double> out);
void set3(split::Circuit& a, split::Circuit& b, circuit::Block& block, std::span<const double> values);

// A second copy of the amplifier's circuits compiled for a step K times longer, which settles
// them through a silence far faster than the fine circuits could. Built with the amplifier (off
// the audio thread, where it allocates its vectors); its rounds run on the audio thread and
// allocate nothing.
struct Coarse {
    split::Circuit pre;    // coarse preamplifier
    split::Circuit power;  // coarse power stage
    circuit::Block supply; // coarse supply
    unsigned k = 16;       // coarse factor
    double k_value = 16.0;
    double line_z = 100000.0;       // the coarse link's impedance
    double pre_wave_scale = 1.0;    // sp
    double power_wave_scale = 1.0;  // sw

    // Per state entry: the exponent of the variable's kind (+1, -1, or 0 for a wave), r raised
    // to it and to its negative (r: coarse step over the fine step of the variable's circuit),
    // and the variable's scale.
    std::vector<double> sigma, r_sigma, r_neg_sigma, scale;
    std::vector<double> before, after, mid, prev_mid;

    // Coupling between the coarse circuits.
    double c_up = 0.0, c_down = 0.0, c_pre = 0.0;
    std::array<double, 5> rails{}, prev_rails{};
    double prev_c_up = 0.0, prev_c_down = 0.0;
    std::array<double, 8> snapshot{};  // c_up, c_down, c_pre, rails 1..5

    std::uint64_t idle = 0;
    std::uint64_t steps = 0, rounds = 0, still_rounds = 0;
    bool done = false;

    // pre_ratio and power_ratio: the coarse step over the fine preamplifier's and power stage's.
    static Coarse make(unsigned k, split::Circuit pre, split::Circuit power, circuit::Block supply, double pre_ratio,
                       double power_ratio, double k_value);

    std::size_t size() const noexcept { return sigma.size(); }
};

}  // namespace orvik::rest
