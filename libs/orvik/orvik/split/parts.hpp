#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvik/circuit/netlist.hpp"

namespace orvik::split {

struct Circuit;

// One end of a cut, seen from the part that holds it.
struct Port {
    std::size_t part = 0;
    std::size_t cut = 0;   // T lines counted in text order from 0
    std::size_t side = 0;  // 0 for the cut's first node, 1 for its second
    std::string name;      // cut name, "_", side digit (t1_0)
};

// A netlist cut at its T lines into separately solved parts joined by one-sample wave lines.
struct Parts {
    std::vector<circuit::Netlist> parts;
    std::vector<Port> ports;  // two per cut, first node then second, in cut order
    std::vector<double> line_z;  // ohms, per cut
    std::vector<std::string> inputs;   // external inputs; values are supplied in this order
    std::vector<std::string> outputs;  // each output name once
    circuit::Netlist whole;            // every cut as a 1 mOhm wire
    std::vector<std::string> cut_nodes;  // the first node name of every cut

    // Reads ORVIK_NOCUTS on every call.
    static std::expected<Parts, std::string> parse(std::string_view text,
                                                   const circuit::KnobLookup& knob);

    std::optional<std::size_t> input_index(std::string_view name) const;

    // A runnable coupled circuit started at rest for these external input values (in the order
    // of `inputs`). Defined with the coupled runtime.
    std::expected<Circuit, std::string> compile(double dt, std::span<const double> values) const;

    // The text with every cut's z= multiplied by factor, each T line normalised to single
    // spaces, every line ending in a line feed.
    static std::expected<std::string, std::string> scale_lines(std::string_view text, double factor);
};

// The node names an element line connects, in field order (ground included).
std::vector<std::string> nodes_of(std::span<const std::string> fields);

// (node, input name) for a V line from a node to "0" driven by an in= input.
std::optional<std::pair<std::string, std::string>> grounded_source(std::span<const std::string> fields);

}  // namespace orvik::split
