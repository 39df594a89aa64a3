/*
 * Turns a split netlist into a runnable set of circuit blocks joined by lines, starting from its
 * resting state. The uncut circuit is solved at rest first, and half of each cut's voltage becomes
 * that line's starting wave. The same waves set the port inputs the parts are compiled with and
 * fill the line ends, so blocks and lines agree at the first sample. Links and line ends refer to
 * a block by its part number, so the blocks have to stay in part order.
 */
#include <algorithm>
#include <optional>

#include "korvane_base/fatal.hpp"
#include "orvik/circuit/settle.hpp"
#include "orvik/env_text.hpp"
#include "orvik/split/circuit.hpp"
#include "orvik/split/parts.hpp"

namespace orvik::split {
namespace {

// The whole circuit's rest solve only places the line waves, so its time step is immaterial:
// the direct-current form has no reactive states.
constexpr double rest_dt = 1e-5;

std::optional<std::size_t> position(const std::vector<std::string>& names, const std::string& name) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return std::nullopt;
    return static_cast<std::size_t>(it - names.begin());
}

std::optional<std::size_t> output_position(const circuit::Netlist& net, const std::string& name) {
    for (std::size_t i = 0; i < net.outputs.size(); ++i)
        if (net.outputs[i].first == name) return i;
    return std::nullopt;
}

// Half the rest voltage of every cut's first node: at rest no current crosses a cut, so each
// end carries half its port voltage.
std::expected<std::vector<double>, std::string> rest_waves(const Parts& parts, std::span<const double> values) {
    std::vector<double> waves;
    // Without cuts the rest solve is spared. The empty result is not indexed later, since compile
    // refuses a port whose cut is not below line_z.size().
    if (parts.line_z.empty()) return waves;
    const circuit::Netlist& whole = parts.whole;
    std::vector<double> whole_inputs(whole.inputs.size(), 0.0);
    for (std::size_t m = 0; m < parts.inputs.size(); ++m)
        if (const auto j = position(whole.inputs, parts.inputs[m])) whole_inputs[*j] = values[m];

    std::expected<circuit::Block, std::string> rest = circuit::Block::compile_with(whole, rest_dt, true);
    if (!rest) return std::unexpected(rest.error());
    circuit::Block& b = *rest;
    circuit::settle_by_source_stepping(b, whole_inputs);

    // A cut without a node name has no rest voltage to read and starts at 0.
    const std::size_t cuts = std::min(parts.cut_nodes.size(), parts.line_z.size());
    waves.assign(parts.line_z.size(), 0.0);
    for (std::size_t k = 0; k < cuts; ++k)
        if (const auto l = position(whole.nodes, parts.cut_nodes[k])) waves[k] = 0.5 * b.outs[*l];
    return waves;
}

}  // namespace

std::expected<Circuit, std::string> Parts::compile(double dt, std::span<const double> values) const {
    // Both this function and rest_waves index values up to inputs.size(), so a short span would be
    // read past its end. Extra values do no more than travel along into c.inputs.
    if (values.size() < inputs.size()) korvane_base::fatal("Parts::compile: fewer values than inputs");
    std::expected<std::vector<double>, std::string> waves = rest_waves(*this, values);
    if (!waves) return std::unexpected(waves.error());
    for (const Port& port : ports)
        if (port.part >= parts.size() || port.cut >= line_z.size()) korvane_base::fatal("Parts::compile: a port names a part or cut that does not exist");

    Circuit c;
    for (std::size_t q = 0; q < parts.size(); ++q) {
        const circuit::Netlist& part = parts[q];
        std::vector<double> initial(part.inputs.size(), 0.0);
        // One external input may feed several parts, and each of them gets its own link.
        for (std::size_t m = 0; m < inputs.size(); ++m) {
            if (const auto j = position(part.inputs, inputs[m])) {
                initial[*j] = values[m];
                c.input_links.push_back({m, q, *j});
            }
        }
        for (std::size_t o = 0; o < outputs.size(); ++o)
            if (const auto j = output_position(part, outputs[o])) c.output_links.push_back({o, q, *j});
        for (const Port& port : ports) {
            if (port.part != q) continue;
            // The port's current source works into the line's impedance to ground, so 2 * wave / z
            // restores the rest voltage. At 10 V the wave is 5 V; with z = 1000 the input starts
            // at 0.01 A, and 0.01 A through 1000 ohms is 10 V again.
            if (const auto j = position(part.inputs, port.name))
                initial[*j] = 2.0 * (*waves)[port.cut] / line_z[port.cut];
        }
        std::expected<circuit::Block, std::string> blk = circuit::Block::compile(part, dt, initial);
        if (!blk) return std::unexpected(blk.error());
        c.blocks.push_back(std::move(*blk));
    }

    for (std::size_t k = 0; k < line_z.size(); ++k) {
        Line line;
        line.impedance = line_z[k];
        for (const Port& port : ports) {
            if (port.cut != k) continue;
            const circuit::Netlist& part = parts[port.part];
            const auto in = position(part.inputs, port.name);
            const auto out = output_position(part, port.name);
            if (!in || !out) korvane_base::fatal("Parts::compile: a cut's port is missing from its part");
            LineEnd& end = port.side == 0 ? line.a : line.b;
            end.block = port.part;
            end.input = *in;
            end.output = *out;
            end.wave = (*waves)[k];
            end.start_wave = (*waves)[k];
        }
        c.lines.push_back(line);
    }

    c.phased = !env_text("ORVIK_NOPHASE").has_value();
    // Block indices are grouped by kind in this order and stay in part order within a kind:
    // general, triode, rectifier at 0, 1, 2 give 1, 2, 0. A kind not listed here would leave its
    // blocks out of phase_order.
    for (const circuit::Kind kind : {circuit::Kind::triode, circuit::Kind::two_triodes, circuit::Kind::rectifier,
                                     circuit::Kind::general}) {
        for (std::size_t i = 0; i < c.blocks.size(); ++i)
            if (c.blocks[i].kind == kind) c.phase_order.push_back(i);
    }
    c.inputs.assign(values.begin(), values.end());
    c.outputs.assign(outputs.size(), 0.0);
    return c;
}

}  // namespace orvik::split
