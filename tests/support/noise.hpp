#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvane_base/splitmix.hpp"

namespace korvane_test {

// Reproducible white noise, uniform in [-1, 1): test input and stand-in impulse responses.
inline std::vector<float> noise(std::size_t count, std::uint64_t seed) {
    korvane_base::SplitMix64 rng(seed);
    std::vector<float> x(count);
    for (auto& v : x) v = static_cast<float>(2.0 * rng.uniform() - 1.0);
    return x;
}

}  // namespace korvane_test
