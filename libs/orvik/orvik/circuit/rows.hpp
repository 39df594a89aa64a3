#pragma once
#include <cstddef>

namespace orvik::circuit {

// out[r] = dot4(row r of mat, z) for every row of a row-major matrix of the given width (a
// multiple of four): the per-sample products of a block (port voltages, outputs, next states).
// On a processor with AVX2 the four interleaved sums of dot4 are the four lanes of one register
// and two rows share each load of z; the result is the portable path's to the last bit.
// Called on the audio thread; allocates nothing.
void dot4_rows(const double* mat, std::size_t rows, std::size_t width, const double* z, double* out) noexcept;

// out[r] = Σ_c cols[c·stride + r]·x[c] for r < rows, the terms added in increasing c starting
// from the first product (no zero before it): a matrix kept by columns, each column padded to
// `stride` (a multiple of four, at least rows) with zeros, times a vector of n entries (n >= 1).
// Each row's sum is the one a row-by-row loop forms, to the last bit; on a processor with AVX2
// four rows go in one register. Called on the audio thread; allocates nothing.
void column_sums(const double* cols, std::size_t stride, std::size_t rows, std::size_t n, const double* x,
                 double* out) noexcept;

}  // namespace orvik::circuit
