#pragma once
#include <array>

namespace orvik::fastmath {

// Lookup data of ln and exp: [0, 128) reciprocals 1/c_i and [128, 256) ln c_i of the interval
// midpoints c_i = 1 + (i + 0.5)/128; [256, 320) 2^(k/64); [320] the low part of ln2/64.
struct Tables {
    std::array<double, 321> v{};
};

const Tables& tables();

// ln x with absolute error below 1e-13 over the normal range; 0 -> -inf, negative or NaN -> NaN.
double ln(double x);
// e^x with relative error below 3e-14; above 709 -> +inf, below -708 -> 0.
double exp(double x);

}  // namespace orvik::fastmath
