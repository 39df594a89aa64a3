#pragma once
#include "korvane/video/draw/picture.hpp"

namespace korvane::video::draw {

// Every byte of `frame` moved toward the same byte of `card` by a (0 <= a <= 1): the byte
// round_away((card - frame) * a + frame), held to 0 .. 255; bytes past the shorter picture stay.
// The fade into the end card, called by the encoder for each of the fade's pictures on the video
// job's thread; allocates nothing. On a processor with AVX2 eight bytes go at a time, giving the
// portable path's bytes (the same operations on the same doubles).
void toward(Picture& frame, const Picture& card, double a) noexcept;

// The portable path alone, so tests can compare the two.
void toward_portable(Picture& frame, const Picture& card, double a) noexcept;

}  // namespace korvane::video::draw
