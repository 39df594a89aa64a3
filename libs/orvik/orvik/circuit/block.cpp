/*
 * Helpers for building and feeding a block: they stamp conductances into a nodal matrix, join
 * matrices into padded rows and load input values. A size mismatch is fatal, not an error returned
 * to the caller.
 */
#include "orvik/circuit/block.hpp"

#include <algorithm>

#include "korvane_base/fatal.hpp"

namespace orvik::circuit {

// The inputs follow the nx states in z, so the states stay untouched.
void Block::set_inputs(std::span<const double> values) {
    if (values.size() != nu) korvane_base::fatal("set_inputs: the input count differs from the block's");
    std::copy(values.begin(), values.end(), z.begin() + static_cast<std::ptrdiff_t>(nx));
}

void stamp_g(linalg::Mat& m, NodeRef a, NodeRef b, double g) {
    if (a) m(*a, *a) += g;
    if (b) {
        m(*b, *b) += g;
        // Coupling terms need both ends; with one end at ground only the other's diagonal entry
        // changes.
        if (a) {
            m(*a, *b) -= g;
            m(*b, *a) -= g;
        }
    }
}

std::vector<double> side_by_side(std::size_t rows, std::span<const linalg::Mat* const> parts, std::size_t count,
                                 std::size_t width) {
    if (count > parts.size()) korvane_base::fatal("side_by_side: fewer parts than asked for");
    std::size_t total = 0;
    for (std::size_t q = 0; q < count; ++q) {
        if (parts[q]->rows != rows) korvane_base::fatal("side_by_side: row counts differ");
        total += parts[q]->cols;
    }
    if (total > width) korvane_base::fatal("side_by_side: rows wider than the width");
    std::vector<double> out(rows * width, 0.0);
    for (std::size_t r = 0; r < rows; ++r) {
        std::size_t c = 0;
        for (std::size_t q = 0; q < count; ++q) {
            const linalg::Mat& m = *parts[q];
            // With parts of 2 and 1 columns and width 4, row 1 fills out[4] to out[6] and leaves
            // out[7] zero.
            for (std::size_t j = 0; j < m.cols; ++j) out[r * width + c + j] = m(r, j);
            c += m.cols;
        }
    }
    return out;
}

}  // namespace orvik::circuit
