/*
 * Allocates the shared words once; copies of a control share them.
 */
#include "korvane/clips/clip_control.hpp"

namespace korvane::clips {

ClipControl::ClipControl(std::uint64_t length, std::uint64_t gap)
    : cells_(std::make_shared<ClipCells>()), length_(length), gap_(gap) {}

}  // namespace korvane::clips
