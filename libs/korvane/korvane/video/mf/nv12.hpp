#pragma once
#include <cstdint>
#include <span>

#include "korvane/video/draw/picture.hpp"

namespace korvane::video::mf {

// Converts an RGB frame (even width and height) to NV12 in BT.709 studio range, in 16-bit fixed
// point: the luma plane (one byte a pixel, 16 to 235), then the chroma plane (Cb, Cr for each
// 2 × 2 block, 16 to 240). `out` holds width × height × 3 / 2 bytes; another size, or an odd
// side, stops the program. Called by the encoder for every frame on the video job's thread;
// allocates nothing. Both planes have an AVX2 path, chosen at run time, giving the same bytes.
void nv12(const draw::Picture& picture, std::span<std::uint8_t> out);

// The portable conversion alone, so tests can compare the two paths.
void nv12_portable(const draw::Picture& picture, std::span<std::uint8_t> out);

}  // namespace korvane::video::mf
