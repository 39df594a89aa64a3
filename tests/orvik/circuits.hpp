#pragma once
// Netlists and small blocks shared by the circuit solver tests.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "orvik/circuit/block.hpp"

namespace orvik::circuit {
// Block kinds print as their port counts in test messages.
inline std::ostream& operator<<(std::ostream& os, Kind kind) { return os << static_cast<unsigned>(kind); }
}  // namespace orvik::circuit

namespace orvik_test {

inline constexpr double dt48k = 1.0 / 48000.0;

inline orvik::circuit::Netlist parse_netlist(const std::string& text) {
    auto net = orvik::circuit::Netlist::parse(text, [](std::string_view) { return 0.0; });
    EXPECT_TRUE(net.has_value()) << (net ? "" : net.error());
    return net ? *net : orvik::circuit::Netlist{};
}

// A 12AX7 whose grid and plate are held by ideal sources (inputs g then pv), unsettled: the ports
// see p = the inputs and K is nearly zero, so J ≈ -I and a Newton step is p - v.
inline orvik::circuit::Block driven_triode(double grid, double plate) {
    auto blk = orvik::circuit::Block::compile_with(parse_netlist("V vg g 0 in=g\nV vp p 0 in=pv\nX t p g 0 12AX7\n"),
                                                   dt48k, false);
    EXPECT_TRUE(blk.has_value());
    orvik::circuit::Block b = blk ? *blk : orvik::circuit::Block{};
    const double u[] = {grid, plate};
    if (blk) b.set_inputs(u);
    return b;
}

}  // namespace orvik_test
