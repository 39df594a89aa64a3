#pragma once
#include <cstdint>
#include <vector>

#include "korvane_core/reverb/reverb_settings.hpp"

// The response of a reverb that names no room type; reverb::irs caches it.
// Its responses are kept in files (kept_irs.hpp): a change to what it computes raises
// kept_irs::COMPUTATION.
namespace korvane_core::reverb {

// Channel constants that make the generic left and right channels differ.
inline constexpr std::uint64_t generic_left = 0x200411;
inline constexpr std::uint64_t generic_right = 0x200422;

// One channel of the generic response: sparse early taps and a darkening noise tail, unit energy.
std::vector<float> generic_channel(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed, std::uint64_t channel);

}  // namespace korvane_core::reverb
