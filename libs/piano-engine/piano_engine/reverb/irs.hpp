#pragma once
#include "korvane_core/reverb/band_noise.hpp"
#include "korvane_core/reverb/generic.hpp"
#include "korvane_core/reverb/irs.hpp"

// The piano engine's room responses come from the system's room generators and their cache.
namespace piano_engine::reverb {
using korvane_core::reverb::band_noise;
using korvane_core::reverb::generic_channel;
using korvane_core::reverb::Irs;
using korvane_core::reverb::irs;
}  // namespace piano_engine::reverb
