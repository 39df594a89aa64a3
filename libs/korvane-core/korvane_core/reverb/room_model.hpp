#pragma once
#include <cstdint>
#include <vector>

#include "korvane_core/reverb/reverb_settings.hpp"
#include "korvane_core/reverb/room_types.hpp"

// The responses of a named room type; reverb::irs caches them.
// Its responses are kept in files (kept_irs.hpp): a change to what it computes raises
// kept_irs::COMPUTATION.
namespace korvane_core::reverb {

// The four cross responses of a named room: image-source early reflections in a shoebox and an
// octave-band noise tail, normalised so that a mono signal on both sources gives each ear unit
// energy on average.
std::vector<std::vector<float>> room_responses(const dsp::ReverbSpec& spec, const RoomType& room, double rate,
                                               std::uint64_t seed);

}  // namespace korvane_core::reverb
