#pragma once
#include <cstddef>
#include <span>

namespace korvane_core::stream::oscs {

// The oscillator bank's inner loop: decaying complex phasors, each turned and shrunk by its
// rotation (c, s) every sample:
//   re' = c·re − s·im,   im' = s·re + c·im.
// A run of `count` oscillators takes them as quads from the first, and the last count % 4 one by
// one. Each sample gets, in this order, every quad's (o0 + o1) + (o2 + o3) of the new imaginary
// parts, then each single one's.
//
// Every oscillator's recurrence waits on its own last sample, so a quad alone keeps the processor
// waiting; the whole run advances side by side in one loop, and only the additions into the
// sample keep their order. Both versions perform the same operations in the same order and never
// fuse a multiply with an add, so they give identical results bit for bit. The AVX2 one may be
// called only when korvane_base::simd::has_avx2() says so.
//
// Called by the string voices on the audio thread; nothing allocates.

// The most oscillators one run takes.
inline constexpr std::size_t MOST = 23;
// The length the arrays must have: the AVX2 run reads the single ones as one vector, so the
// places after the last oscillator up to this length are read (and their results dropped). They
// must hold finite numbers (copies of the last single one serve).
inline constexpr std::size_t ROOM = 24;

// re and im are updated in place; c and s hold the rotations; count is at most MOST.
void run_avx2(double* re, double* im, const double* c, const double* s, std::size_t count,
              std::span<double> out) noexcept;
void run_portable(double* re, double* im, const double* c, const double* s, std::size_t count,
                  std::span<double> out) noexcept;

}  // namespace korvane_core::stream::oscs
