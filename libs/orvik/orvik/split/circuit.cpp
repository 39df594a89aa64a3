/*
 * Runs one sample of a circuit cut into blocks and converts its state to and from a flat array.
 * begin copies external inputs and arriving waves into the blocks' input slots, the phases solve
 * the blocks, and end turns the port voltages in outs into the next sample's waves and sums the
 * external outputs. Blocks therefore exchange values only in end, which needs outs from phases
 * that have already run.
 */
#include "orvik/split/circuit.hpp"

#include "korvane_base/fatal.hpp"

namespace orvik::split {
namespace {

double port_voltage(const std::vector<circuit::Block>& blocks, const LineEnd& e) {
    return blocks[e.block].outs[e.output];
}

}  // namespace

void Circuit::begin() {
    for (const InputLink& l : input_links) {
        circuit::Block& b = blocks[l.block];
        // z holds a block's nx states followed by its inputs, hence the offset. The value is
        // assigned, not added, so of two links to one slot the later wins.
        b.z[b.nx + l.slot] = inputs[l.source];
    }
    for (const Line& line : lines) {
        for (const LineEnd* e : {&line.a, &line.b}) {
            circuit::Block& b = blocks[e->block];
            // The line end acts as a current source of twice the arriving wave over the impedance:
            // 1 V on a 100000 ohm line gives 0.00002 A.
            b.z[b.nx + e->input] = 2.0 * e->wave / line.impedance;
        }
    }
}

void Circuit::phase(unsigned k) {
    if (k > 3) korvane_base::fatal("Circuit::phase: a phase out of range");
    if (!phased) {
        if (k == 3) {
            for (circuit::Block& b : blocks) b.step();
        }
        return;
    }
    // Each pass names its phase as a constant, so the inline block dispatch is left with the
    // block's kind alone.
    const auto pass = [this]<unsigned K>() {
        // Only blocks listed in phase_order are solved here, while begin and end reach blocks
        // through the links and lines, so the list has to cover them all.
        for (std::size_t i : phase_order) blocks[i].phase(K);
    };
    switch (k) {
        case 0: return pass.operator()<0>();
        case 1: return pass.operator()<1>();
        case 2: return pass.operator()<2>();
        default: return pass.operator()<3>();
    }
}

void Circuit::end() {
    for (Line& line : lines) {
        const double va = port_voltage(blocks, line.a);
        const double vb = port_voltage(blocks, line.b);
        // Both old waves are read before either is replaced. Each end receives what the other
        // sent, its voltage minus its own old wave: va = 3, vb = 1, old_a = 1 and old_b = 0.5 give
        // a 0.5 and b 2.
        const double old_a = line.a.wave;
        const double old_b = line.b.wave;
        line.a.wave = vb - old_b;
        line.b.wave = va - old_a;
    }
    // Cleared first because several links may add to one output; an output without a link reads 0.
    for (double& o : outputs) o = 0.0;
    for (const OutputLink& l : output_links) outputs[l.output] += blocks[l.block].outs[l.row];
}

void Circuit::step() {
    begin();
    // A circuit of one block (most preamplifiers and every power stage) runs that block's four
    // phases in a row, which is what the phased passes come to, without a pass per phase.
    if (blocks.size() == 1) {
        blocks.front().step();
    } else {
        for (unsigned k = 0; k < 4; ++k) phase(k);
    }
    end();
}

std::size_t Circuit::state_size() const noexcept {
    std::size_t total = 2 * lines.size();
    for (const circuit::Block& b : blocks) total += b.nx;
    return total;
}

void Circuit::state_into(std::span<double> out) const {
    if (out.size() < state_size()) korvane_base::fatal("state_into: the array is shorter than the state");
    std::size_t i = 0;
    for (const circuit::Block& b : blocks)
        for (std::size_t k = 0; k < b.nx; ++k) out[i++] = b.z[k];
    for (const Line& line : lines) {
        out[i++] = line.a.wave;
        out[i++] = line.b.wave;
    }
}

// Restores states and waves but not outs, which hold the previous solve's values until the blocks
// run again. The order must match state_into and the scale and sigma arrays entry for entry.
void Circuit::state_set(std::span<const double> values) {
    if (values.size() < state_size()) korvane_base::fatal("state_set: the array is shorter than the state");
    std::size_t i = 0;
    for (circuit::Block& b : blocks)
        for (std::size_t k = 0; k < b.nx; ++k) b.z[k] = values[i++];
    for (Line& line : lines) {
        line.a.wave = values[i++];
        line.b.wave = values[i++];
    }
}

void Circuit::state_scale_into(std::span<double> out) const {
    if (out.size() < state_size()) korvane_base::fatal("state_scale_into: the array is shorter than the state");
    std::size_t i = 0;
    for (const circuit::Block& b : blocks)
        for (std::size_t k = 0; k < b.nx; ++k) out[i++] = b.x_scale[k];
    for (std::size_t l = 0; l < 2 * lines.size(); ++l) out[i++] = 1.0;
}

void Circuit::state_sigma_into(std::span<double> out) const {
    if (out.size() < state_size()) korvane_base::fatal("state_sigma_into: the array is shorter than the state");
    std::size_t i = 0;
    for (const circuit::Block& b : blocks)
        for (std::size_t k = 0; k < b.nx; ++k) out[i++] = b.x_sign[k];
    for (std::size_t l = 0; l < 2 * lines.size(); ++l) out[i++] = 0.0;
}

void Circuit::scale_waves(double factor) {
    for (Line& line : lines) {
        for (LineEnd* e : {&line.a, &line.b}) {
            const double v = port_voltage(blocks, *e);
            // 2 * wave - v is the line current times the impedance, so scaling that term alone
            // leaves v as it was. With v = 3, wave = 2 and factor 0.5 the new wave is 0.5 * (3 +
            // 0.5) = 1.75; factor 1 changes nothing apart from rounding. v comes from outs, so it
            // is the voltage of the last solve.
            e->wave = 0.5 * (v + factor * (2.0 * e->wave - v));
        }
    }
}

}  // namespace orvik::split
