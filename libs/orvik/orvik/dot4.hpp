#pragma once
#include <cstddef>

namespace orvik {

// Dot product of two runs whose length is a multiple of four, in four interleaved sums combined as
// (a3 + a2) + (a1 + a0): the short dependency chains let the sums overlap, and the fixed order
// keeps results identical from run to run.
inline double dot4(const double* row, const double* z, std::size_t width) noexcept {
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    for (std::size_t c = 0; c < width; c += 4) {
        a0 += row[c] * z[c];
        a1 += row[c + 1] * z[c + 1];
        a2 += row[c + 2] * z[c + 2];
        a3 += row[c + 3] * z[c + 3];
    }
    return (a3 + a2) + (a1 + a0);
}

}  // namespace orvik
