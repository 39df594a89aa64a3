/*
 * Looks at the end of a stereo take and, if either channel still sounds there, fades both with the
 * same curve in place.
 */
#include "korvane_core/loudness/fade.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "korvane_base/numeric.hpp"

namespace korvane_core::loudness {
namespace {

constexpr float SOUNDING = 0.0001f;

bool sounds(std::span<const float> tail) {
    return std::any_of(tail.begin(), tail.end(), [](float v) { return !(std::abs(v) < SOUNDING); });
}

}  // namespace

bool fade_out_if_sounding(std::vector<float>& left, std::vector<float>& right, double rate) {
    const std::size_t a = std::min(left.size(), right.size());
    if (a == 0) return false;
    // Held to the take's length so that a - w cannot wrap below zero.
    const std::size_t w = std::min(korvane_base::saturating_cast<std::size_t>(std::floor(0.1 * rate)), a);
    if (!sounds(std::span(left).subspan(a - w, w)) && !sounds(std::span(right).subspan(a - w, w))) return false;

    // At least one frame, which keeps the division by frames defined.
    const std::size_t fade = std::max<std::size_t>(std::min(a, korvane_base::saturating_cast<std::size_t>(std::floor(4.0 * rate))), 1);
    const double frames = static_cast<double>(fade);
    for (std::size_t k = 1; k <= fade; ++k) {
        // Half a cosine, counted from 1 so that the last frame lands on zero: a fade of 4 frames
        // has gains of about 0.854, 0.5, 0.146 and 0.
        const auto g = static_cast<float>(0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(k) / frames)));
        const std::size_t at = a - fade + k - 1;
        left[at] *= g;
        right[at] *= g;
    }
    return true;
}

}  // namespace korvane_core::loudness
