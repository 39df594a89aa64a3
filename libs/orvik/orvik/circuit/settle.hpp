#pragma once
#include <span>

#include "orvik/circuit/block.hpp"

namespace orvik::circuit {

// Brings a direct-current block to its operating point for the given input values (exactly
// `nu` of them) by raising its inputs in equal steps, one Newton solve per step from the
// previous step's solution, then computes its outputs there. A step that fails to converge only
// raises the block's `n_fail`; the next step starts from wherever it ended.
void settle_by_source_stepping(Block& dc, std::span<const double> inputs);

}  // namespace orvik::circuit
