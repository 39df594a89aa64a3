/*
 * Flattens the joint state of two split circuits and a block into one array, puts it back, and
 * builds the Coarse copy whose per-entry vectors follow the same layout. The block's states come
 * first, then circuit a, then circuit b, so index j means the same variable in get3, set3 and the
 * vectors that make fills.
 */
#include "orvik/rest/coarse.hpp"

#include <cmath>

#include "korvane_base/fatal.hpp"

namespace orvik::rest {

namespace {

// Must agree with the private count in split::Circuit, since it decides where a's part ends and
// b's begins.
std::size_t circuit_size(const split::Circuit& c) noexcept {
    std::size_t n = 2 * c.lines.size();
    for (const circuit::Block& b : c.blocks) n += b.nx;
    return n;
}

}  // namespace

std::size_t state_size(const split::Circuit& a, const split::Circuit& b, const circuit::Block& block) noexcept {
    return block.nx + circuit_size(a) + circuit_size(b);
}

void get3(const split::Circuit& a, const split::Circuit& b, const circuit::Block& block, std::span<double> out) {
    if (out.size() < state_size(a, b, block)) korvane_base::fatal("get3: the array is shorter than the state");
    for (std::size_t k = 0; k < block.nx; ++k) out[k] = block.z[k];
    const std::size_t na = circuit_size(a);
    a.state_into(out.subspan(block.nx, na));
    // Takes the rest of the array, so a longer one is accepted and its surplus entries stay
    // untouched.
    b.state_into(out.subspan(block.nx + na));
}

void set3(split::Circuit& a, split::Circuit& b, circuit::Block& block, std::span<const double> values) {
    if (values.size() < state_size(a, b, block)) korvane_base::fatal("set3: the array is shorter than the state");
    // Only the first nx entries of z are states; the inputs stored after them keep their values.
    for (std::size_t k = 0; k < block.nx; ++k) block.z[k] = values[k];
    const std::size_t na = circuit_size(a);
    a.state_set(values.subspan(block.nx, na));
    b.state_set(values.subspan(block.nx + na));
}

Coarse Coarse::make(unsigned k, split::Circuit pre, split::Circuit power, circuit::Block supply, double pre_ratio,
                    double power_ratio, double k_value) {
    Coarse c;
    c.k = k;
    c.k_value = k_value;
    // The sizes and the per-entry vectors are read from the arguments before these are moved into
    // c at the end.
    const std::size_t np = circuit_size(pre);
    const std::size_t n = supply.nx + np + circuit_size(power);
    c.sigma.assign(n, 0.0);
    c.scale.assign(n, 1.0);
    std::vector<double> ratio(n, 0.0);
    for (std::size_t j = 0; j < supply.nx; ++j) {
        c.sigma[j] = supply.x_sign[j];
        c.scale[j] = supply.x_scale[j];
        ratio[j] = static_cast<double>(k);
    }
    const std::span<double> sig(c.sigma), sc(c.scale);
    pre.state_sigma_into(sig.subspan(supply.nx, np));
    pre.state_scale_into(sc.subspan(supply.nx, np));
    power.state_sigma_into(sig.subspan(supply.nx + np));
    power.state_scale_into(sc.subspan(supply.nx + np));
    for (std::size_t j = supply.nx; j < supply.nx + np; ++j) ratio[j] = pre_ratio;
    for (std::size_t j = supply.nx + np; j < n; ++j) ratio[j] = power_ratio;
    c.r_sigma.assign(n, 1.0);
    c.r_neg_sigma.assign(n, 1.0);
    for (std::size_t j = 0; j < n; ++j) {
        // Entries with exponent 0, such as the waves, keep the factor 1 in both vectors. With
        // ratio 16, an exponent of +1 gives 16 and 0.0625, and -1 gives the two swapped.
        if (c.sigma[j] == 0.0) continue;
        c.r_sigma[j] = std::pow(ratio[j], c.sigma[j]);
        c.r_neg_sigma[j] = std::pow(ratio[j], -c.sigma[j]);
    }
    c.before.assign(n, 0.0);
    c.after.assign(n, 0.0);
    c.mid.assign(n, 0.0);
    c.prev_mid.assign(n, 0.0);
    c.pre = std::move(pre);
    c.power = std::move(power);
    c.supply = std::move(supply);
    return c;
}

}  // namespace orvik::rest
