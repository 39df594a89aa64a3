#pragma once
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

namespace korvane_test {

// The bit patterns of 32-bit samples: comparing these, unlike comparing the values, tells 0 from
// -0 and finds a NaN equal to itself, as "the same bits" means.
inline std::vector<std::uint32_t> float_bits(std::span<const float> v) {
    std::vector<std::uint32_t> out;
    out.reserve(v.size());
    for (float x : v) out.push_back(std::bit_cast<std::uint32_t>(x));
    return out;
}

}  // namespace korvane_test
