#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane::exclusive_out {

// The state of the 16-bit format's triangular dither: one xorshift word per channel, carried
// across the render thread's whole life.
struct Dither {
    std::uint32_t left = 0x9E3779B9;
    std::uint32_t right = 0x7F4A7C15;
};

// Writes interleaved stereo `samples` into `out` in the device format `code` (0 float, 1 32-bit,
// 2 24 bits in the top of 32, 3 packed 24-bit, 4 16-bit dithered), little-endian; `out` holds
// `samples.size()` samples of that format. Integers round halves away from zero and hold within
// their range; a NaN sample is 0. On the render thread: allocates nothing.
void convert(int code, std::span<const float> samples, std::span<std::byte> out, Dither& dither) noexcept;

}  // namespace korvane::exclusive_out
