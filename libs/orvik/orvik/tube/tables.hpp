#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvik/tube/curve.hpp"

namespace orvik::tube {

struct TriodeTab {
    Curve<1> sp;     // softplus(u)^ex over the Koren argument
    Curve<2> plate;  // (Vp/kp)^ex and 1/sqrt(Vp^2 + kvb)
    const Curve<1>* grid = nullptr;
};

struct PentodeTab {
    Curve<1> sp;          // softplus(u)^ex
    Curve<1> screen_pow;  // (Vg2/kp)^ex
    Curve<1> knee;        // atan(2 softplus(Vp/2)/kvb)
    Curve<1> screen_sp;   // softplus(Vg + Vg2/mu)^ex
    const Curve<1>* grid = nullptr;
};

namespace kept {

// Every valve table and the grid curve, keyed by text. Entries are appended and never removed,
// so references handed out stay valid for the life of the process.
struct Registry {
    using Table = std::variant<std::unique_ptr<const TriodeTab>, std::unique_ptr<const PentodeTab>,
                               std::unique_ptr<const Curve<1>>>;
    std::mutex lock;
    std::vector<std::pair<std::string, Table>> entries;
};

extern Registry KEPT;

}  // namespace kept

// The shared grid-current curve, (0.1 softplus(x/0.1))^1.5 over -2 .. 30 V.
const Curve<1>& grid_curve();
// The shared rectifier curve, (0.3 softplus(x/0.3))^1.5 over -6 .. 120 V.
const Curve<1>& rectifier_curve();
// The shared table for valves with these constants, built on first use.
const TriodeTab& triode_table(double ex, double kp, double kvb);
const PentodeTab& pentode_table(double ex, double kp, double kvb);

// Builds every process-wide table that evaluating a valve or a rectifier can reach (the softplus
// tables, the grid and rectifier curves), so that stepping a circuit never builds one: building
// allocates and takes milliseconds, far more than one sample may. Called when a valve is looked
// up and when a rectifier is compiled; later calls cost a check each.
void build_stepping_tables();

// (softplus(x), sigma(x)) with softplus(x) = ln(1 + e^x).
std::pair<double, double> softplus(double x);
// (softplus(x)^p, its derivative by x).
std::pair<double, double> softplus_pow(double x, double p);

}  // namespace orvik::tube
