#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace orvik::linalg {

// A small dense row-major matrix of doubles. Entry (i, j) is data[i * cols + j]. Every operation
// returns a new matrix and leaves its operands alone; a 0x0 matrix is valid.
//
// The arithmetic order inside every operation is fixed: compiled circuit matrices and each solved
// sample are reproducible bit for bit only when it never changes.
struct Mat {
    std::vector<double> data;
    std::size_t rows = 0;
    std::size_t cols = 0;

    double& operator()(std::size_t i, std::size_t j) { return data[i * cols + j]; }
    double operator()(std::size_t i, std::size_t j) const { return data[i * cols + j]; }

    // A rows x cols matrix of zeros.
    static Mat zeros(std::size_t rows, std::size_t cols);
    static Mat eye(std::size_t n);
    static Mat transpose(const Mat& m);
    // a * b; a.cols must equal b.rows (anything else stops the program).
    static Mat mul(const Mat& a, const Mat& b);
    // Gauss-Jordan with partial pivoting; nothing when a column's best pivot is below 1e-300.
    // m must be square (anything else stops the program).
    static std::optional<Mat> inverse(const Mat& m);

    friend bool operator==(const Mat&, const Mat&) = default;
};

// A pivot magnitude below this counts as singular.
inline constexpr double kSingular = 1e-300;

// Solves the n x n system held row-major in the first n*n entries of a, with the right-hand
// side in the first n entries of b. On success b holds the solution. a and b are overwritten in
// any case (left part-way on failure). Returns false when a column's best pivot is below 1e-300.
// Allocates nothing. Sequences shorter than n*n or n stop the program.
bool solve_pivoting(std::span<double> a, std::span<double> b, std::size_t n);

}  // namespace orvik::linalg
