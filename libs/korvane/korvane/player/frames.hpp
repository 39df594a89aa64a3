#pragma once
#include <cmath>
#include <cstdint>
#include <limits>

#include "korvane_base/numeric.hpp"

// Times of file and take events turned into frames on the player's clock. Every producer that
// plays stored events stamps them the same way, so an event lands on the exact frame its time
// names whoever sends it.
namespace korvane::player {

// `seconds` × `rate` rounded to the nearest frame, halves away from zero; NaN gives 0 and the
// far ends saturate.
inline std::int64_t frames_of(double seconds, double rate) noexcept {
    return korvane_base::saturating_cast<std::int64_t>(std::round(seconds * rate));
}

// a + b for signed frame counts, held at the ends instead of overflowing.
inline std::int64_t add_frames(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// The frame `seconds` after frame `start`; an offset before `start` counts as `start`.
inline std::uint64_t stamp_after(std::uint64_t start, double seconds, double rate) noexcept {
    const std::int64_t offset = frames_of(seconds, rate);
    return korvane_base::add_saturating(start, offset > 0 ? static_cast<std::uint64_t>(offset) : std::uint64_t{0});
}

// A clock reading as a signed frame count (readings past the signed range hold at its top).
inline std::int64_t signed_frames(std::uint64_t frames) noexcept {
    constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(frames > MAX ? MAX : frames);
}

}  // namespace korvane::player
