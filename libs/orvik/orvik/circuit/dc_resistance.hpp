#pragma once
#include <optional>

#include "orvik/circuit/netlist.hpp"

namespace orvik::circuit {

// The resistance a netlist shows between `node` and ground at direct current with its valves
// and rectifiers cut off: capacitors and current sources open, inductors, coupled coils and
// voltage sources short. Nothing when the node is ground or the network cannot be solved.
// Build time only: allocates.
std::optional<double> dc_resistance(const Netlist& netlist, NodeRef node);

}  // namespace orvik::circuit
