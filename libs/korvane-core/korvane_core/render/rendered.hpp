#pragma once
#include <cstdint>
#include <vector>

namespace korvane_core::render {

// A finished offline render, trimmed and narrowed to the floats that files and videos carry.
struct Rendered {
    std::vector<float> left;
    std::vector<float> right;   // same length as left
    std::uint64_t note_ons = 0;     // notes the caller counted in the rendered events
    std::uint64_t oscillators = 0;  // no offline render fills it; kept for the report's column
    double seconds = 0.0;           // frames / rate
    double peak_db = 0.0;           // largest magnitude of both channels in dBFS; -inf when all zero
    std::uint32_t rate = 0;
};

}  // namespace korvane_core::render
