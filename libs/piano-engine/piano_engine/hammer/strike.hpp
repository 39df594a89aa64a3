#pragma once
#include <span>

// One time step of a struck string's modes while the felt hammer presses on it. Called from
// note preparation on any thread; allocates nothing.
namespace piano_engine::hammer::strike {

// A mode's constants over one step dt, prepared once per note.
struct ModeStep {
    double decay;  // e^(-sigma dt)
    double cos;    // cos(omega dt)
    double sin;    // sin(omega dt)
    double omega;  // damped angular frequency, rad/s
    double sigma;  // decay rate, 1/s
};

// Moves every mode through one step of its damped oscillation around the rest point the
// constant force F shifts it to (F x shape / mass over omega^2 + sigma^2). Only the shortest of
// the four lists' length of modes is stepped. Uses the AVX2 kernel when the processor has AVX2
// (and the portable paths are not forced), the portable loop otherwise; both give the same bits.
void modes_step(std::span<const ModeStep> modes, std::span<const double> shapes, double force, double mass,
                std::span<double> x, std::span<double> u) noexcept;

// The two paths themselves, for tests and benchmarks. modes_step_avx2 may only run on a
// processor with AVX2.
void modes_step_portable(std::span<const ModeStep> modes, std::span<const double> shapes, double force, double mass,
                         std::span<double> x, std::span<double> u) noexcept;
void modes_step_avx2(std::span<const ModeStep> modes, std::span<const double> shapes, double force, double mass,
                     std::span<double> x, std::span<double> u) noexcept;

}  // namespace piano_engine::hammer::strike
