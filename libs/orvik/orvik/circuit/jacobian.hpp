#pragma once
#include <cstddef>
#include <span>

#include "orvik/circuit/block.hpp"

namespace orvik::circuit {

// Largest port count whose factors are kept for chord steps and predictions.
inline constexpr std::size_t kept_factor_limit = 12;

// Assembles the N × N Jacobian J = K·D - I from the port matrix and the device derivative rows
// and solves J·x = rhs in place. Eliminates without row exchanges first; a rejected pivot hands
// the untouched system to jac_solve_pivoting. On success rhs holds x and lu/piv the factors
// (multipliers below the diagonal, reciprocal pivots on it, U above); on failure nothing is written.
template <std::size_t N>
bool jac_solve(std::span<const double> kmat, std::span<const double> dev_jac, std::span<const DevAt> devs,
               std::span<double> rhs, std::span<double> lu, std::span<unsigned> piv);

// jac_solve<N> on a block's own K, D, rhs and factors; a compiled block's K by columns lets it run
// four rows to a vector, with the same bits.
template <std::size_t N>
bool solve_block(Block& b);

// Gaussian elimination with partial pivoting of an assembled N × N Jacobian (used as scratch).
template <std::size_t N>
bool jac_solve_pivoting(std::span<double> jac, std::span<double> rhs, std::span<double> lu, std::span<unsigned> piv);

// Applies kept factors of an n × n system (n = 1 .. 12) to b, writing x into out[0, n).
void lu_apply_dyn(std::size_t n, std::span<const double> lu, std::span<const unsigned> piv, std::span<const double> b,
                  std::span<double, kept_factor_limit> out);

}  // namespace orvik::circuit
