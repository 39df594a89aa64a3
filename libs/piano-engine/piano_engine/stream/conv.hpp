#pragma once
#include "korvane_core/stream/conv.hpp"

// The piano engine convolves its body feeds and its room with the system's partitioned convolver.
namespace piano_engine::stream::conv {
using korvane_core::stream::conv::Convolver;
}  // namespace piano_engine::stream::conv
