/*
 * Turns rendered floats into the bytes a sound card takes, one sample after another. The integer
 * formats scale, round and clamp; the 16-bit one also adds noise, whose state the caller owns and
 * hands back on the next call.
 */
#include "korvane/exclusive_out/convert.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "korvane_base/numeric.hpp"

namespace korvane::exclusive_out {

namespace {

void put(std::byte* at, std::uint32_t word, int bytes) noexcept {
    for (int k = 0; k < bytes; ++k) at[k] = static_cast<std::byte>((word >> (8 * k)) & 0xFF);
}

// The clamp matters at full scale: 1.0 times 8388608 is one step too high and is held at 8388607,
// while -1.0 fits exactly.
std::int32_t scaled(float v, double scale, std::int32_t lo, std::int32_t hi) noexcept {
    const auto x = korvane_base::saturating_cast<std::int32_t>(std::round(static_cast<double>(v) * scale));
    return std::clamp(x, lo, hi);
}

// A state of 0 would stay 0 for good; each step is invertible, so a nonzero seed never reaches it.
std::uint32_t xorshift(std::uint32_t& x) noexcept {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// A triangular dither strictly between -1 and +1 step: the difference of two uniform words.
float triangular(std::uint32_t& state) noexcept {
    const std::uint32_t r1 = xorshift(state);
    const std::uint32_t r2 = xorshift(state);
    return static_cast<float>((static_cast<double>(r1) - static_cast<double>(r2)) / 4294967296.0);
}

}  // namespace

void convert(int code, std::span<const float> samples, std::span<std::byte> out, Dither& dither) noexcept {
    std::byte* at = out.data();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float v = samples[i];
        switch (code) {
            case 0:
                put(at, std::bit_cast<std::uint32_t>(v), 4);
                at += 4;
                break;
            case 1:
                put(at, static_cast<std::uint32_t>(scaled(v, 2147483648.0, INT32_MIN, INT32_MAX)), 4);
                at += 4;
                break;
            case 2:
                // 1.0 becomes 0x7FFFFF, then 0x7FFFFF00, leaving the lowest byte zero.
                put(at, static_cast<std::uint32_t>(scaled(v, 8388608.0, -8388608, 8388607)) << 8, 4);
                at += 4;
                break;
            case 3:
                put(at, static_cast<std::uint32_t>(scaled(v, 8388608.0, -8388608, 8388607)), 3);
                at += 3;
                break;
            default: {
                // Even indices are left, so `samples` must start on a left sample.
                float y = v * 32768.0f + triangular(i % 2 == 0 ? dither.left : dither.right);
                // Just under a half: in single precision 0.49999997f + 0.5f rounds to 1.0, which
                // would lift a value below a half to 1.
                y += std::copysign(0.49999997f, y);
                const auto s = std::clamp<std::int32_t>(korvane_base::saturating_cast<std::int32_t>(y), -32768, 32767);
                put(at, static_cast<std::uint32_t>(s), 2);
                at += 2;
                break;
            }
        }
    }
}

}  // namespace korvane::exclusive_out
