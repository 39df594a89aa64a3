#pragma once
#include <cstdint>
#include <vector>

#include "korvane_core/dsp/reverb_settings.hpp"
#include "korvane_core/reverb/room_types.hpp"

// The two response generators behind reverb::irs, uncached.
namespace korvane_core::reverb::synth {

// Channel constants that make the generic left and right channels differ.
inline constexpr std::uint64_t generic_left = 0x200411;
inline constexpr std::uint64_t generic_right = 0x200422;

// One channel of the generic response: sparse early taps and a darkening noise tail, unit energy.
std::vector<float> generic_channel(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed, std::uint64_t channel);

// The four cross responses of a named room: image-source early reflections in a shoebox and an
// octave-band noise tail, normalised so that a mono signal on both sources gives each ear unit
// energy on average.
std::vector<std::vector<float>> room_responses(const dsp::ReverbSpec& spec, const RoomType& room, double rate,
                                               std::uint64_t seed);

}  // namespace korvane_core::reverb::synth
