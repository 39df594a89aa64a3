#pragma once
#include <cstddef>
#include <vector>

namespace korvane::clips {

// One version of a piece, whole in memory at the output's rate. The loader makes both channels
// equally long; a clip's length is its left channel's.
struct Clip {
    std::vector<float> left;
    std::vector<float> right;

    std::size_t frames() const noexcept { return left.size(); }
};

}  // namespace korvane::clips
