#pragma once
#include <cstddef>

namespace orvik::circuit {

// out[r] = dot4(row r of mat, z) for every row of a row-major matrix of the given width (a
// multiple of four): the per-sample products of a block (port voltages, outputs, next states).
// On a processor with AVX2 the four interleaved sums of dot4 are the four lanes of one register
// and two rows share each load of z; the result is the portable path's to the last bit.
// Called on the audio thread; allocates nothing.
void dot4_rows(const double* mat, std::size_t rows, std::size_t width, const double* z, double* out) noexcept;

}  // namespace orvik::circuit
