#include "orvik/circuit/dc_resistance.hpp"

#include <cmath>
#include <type_traits>
#include <vector>

#include "orvik/linalg.hpp"

namespace orvik::circuit {

namespace {

// A short is a conductance far above any resistor in these circuits, and a leak far below, so
// that a node only reached through capacitors or valves still has a defined voltage.
constexpr double kShort = 1e6;
constexpr double kLeak = 1e-12;

}  // namespace

std::optional<double> dc_resistance(const Netlist& netlist, NodeRef node) {
    if (!node) return std::nullopt;
    const std::size_t n = netlist.nodes.size();
    std::vector<double> g(n * n, 0.0);
    const auto stamp = [&](NodeRef a, NodeRef b, double c) {
        if (a) g[*a * n + *a] += c;
        if (b) g[*b * n + *b] += c;
        if (a && b) {
            g[*a * n + *b] -= c;
            g[*b * n + *a] -= c;
        }
    };
    for (const El& el : netlist.els)
        std::visit(
            [&](const auto& e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, Conductance>) stamp(e.a, e.b, e.g);
                else if constexpr (std::is_same_v<T, Inductor> || std::is_same_v<T, VoltageSource>)
                    stamp(e.a, e.b, kShort);
                else if constexpr (std::is_same_v<T, Transformer>)
                    for (const auto& [a, b] : e.coils) stamp(a, b, kShort);
            },
            el);
    for (std::size_t i = 0; i < n; ++i) g[i * n + i] += kLeak;
    std::vector<double> rhs(n, 0.0);
    rhs[*node] = 1.0;
    if (!linalg::solve_pivoting(g, rhs, n)) return std::nullopt;
    const double r = rhs[*node];
    if (!std::isfinite(r) || r <= 0.0) return std::nullopt;
    return r;
}

}  // namespace orvik::circuit
