#pragma once
#include <span>

namespace korvane_core::stream::oscs {

// The oscillator bank's inner loop: groups of decaying complex phasors, each turned and shrunk
// by its rotation (c, s) every sample:
//   re' = c·re − s·im,   im' = s·re + c·im,
// with every new im' summed into the output. Four oscillators add (o0 + o1) + (o2 + o3) to a
// sample; eight add their first four's sum and then their second four's. Called by the string
// voices on the audio thread; nothing allocates.
//
// Both versions perform the same operations in the same order and never fuse a multiply with an
// add, so they give identical results bit for bit. The AVX2 ones may be called only when
// korvane_base::simd::has_avx2() says so.
//
// re and im are updated in place; c and s hold the rotations; all arrays have 4 (quad) or
// 8 (quads2) elements.
void quad_avx2(double* re, double* im, const double* c, const double* s, std::span<double> out) noexcept;
void quads2_avx2(double* re, double* im, const double* c, const double* s, std::span<double> out) noexcept;
void quad_portable(double* re, double* im, const double* c, const double* s, std::span<double> out) noexcept;
void quads2_portable(double* re, double* im, const double* c, const double* s, std::span<double> out) noexcept;

// One oscillator alone: adds its own im' to each sample.
void single(double& re, double& im, double c, double s, std::span<double> out) noexcept;

}  // namespace korvane_core::stream::oscs
