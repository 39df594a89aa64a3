#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvik/linalg.hpp"
#include "orvik/tube/valves.hpp"

namespace orvik::circuit {

// A node number into Netlist::nodes; empty means ground.
using NodeRef = std::optional<std::size_t>;

// Maps a knob name to the knob's current value; consulted only for knob= options.
using KnobLookup = std::function<double(std::string_view)>;

struct Conductance {
    NodeRef a, b;
    double g = 0.0;  // siemens
};
struct Capacitor {
    NodeRef a, b;
    double c = 0.0;  // farads
};
struct Inductor {
    NodeRef a, b;
    double l = 0.0;  // henries
};
// Coupled coils; m(i, j) = sqrt(L_i L_j) on the diagonal and k sqrt(L_i L_j) elsewhere.
struct Transformer {
    std::vector<std::pair<NodeRef, NodeRef>> coils;
    linalg::Mat m;
};
// v(a) - v(b) equals input number `input`.
struct VoltageSource {
    NodeRef a, b;
    std::size_t input = 0;
};
// Input number `input`, in amperes, enters the circuit at a and leaves it at b.
struct CurrentSource {
    NodeRef a, b;
    std::size_t input = 0;
};
struct Triode {
    NodeRef plate, grid, cathode;
    tube::Triode model;
};
// The model is already scaled by the line's parallel count n=.
struct Pentode {
    NodeRef plate, screen, grid, cathode;
    tube::Pentode model;
};
// Conducts from a (anode) to b (cathode).
struct Rectifier {
    NodeRef a, b;
    double k = 0.0;
};

using El = std::variant<Conductance, Capacitor, Inductor, Transformer, VoltageSource,
                        CurrentSource, Triode, Pentode, Rectifier>;

// Output probes: a node voltage difference, or the current a voltage source delivers into the
// circuit at its first node.
struct Voltage {
    NodeRef plus, minus;
};
struct Current {
    std::size_t source = 0;
};
using OutSpec = std::variant<Voltage, Current>;

struct Netlist {
    std::vector<std::string> nodes;  // a node's number is its position
    std::vector<El> els;
    std::vector<std::string> inputs;  // an input's number is its position
    std::vector<std::pair<std::string, OutSpec>> outputs;
    std::vector<std::string> vsources;  // names of the V lines, in line order

    // Parses a netlist text (no title line). Knob values are fixed into the elements here.
    static std::expected<Netlist, std::string> parse(std::string_view text, const KnobLookup& knob);

    // Ground for "0" and any case of "gnd"; otherwise the node's number, appending new names.
    static NodeRef node(Netlist& netlist, std::string_view name);
};

// A value such as "4.7k", "2.2e-9", "10meg" or "100kohm"; the error is "a value: " and the text.
std::expected<double, std::string> parse_value(std::string_view text);

}  // namespace orvik::circuit
