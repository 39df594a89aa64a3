#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace korvane_core::reverb {

// One named room type: what the menus show, the knob settings that select it, and the
// parameters of the physical model that synthesises its responses. The responses are kept in
// files (kept_irs.hpp): a change to a row raises kept_irs::COMPUTATION.
struct RoomType {
    std::uint64_t character;  // the reverb_character value of this type, 1 to 28
    std::string_view name;
    std::string_view description;
    // Knob settings offered for the type: reverb_amount, reverb_decay, reverb_size,
    // reverb_predelay (ms), reverb_brightness.
    double amount, decay, size, predelay_ms, brightness;
    // Proportions of the box, scaled to the room's volume.
    double length, width, height;
    double low_base;   // low-band decay base: above 1 the lows ring longer than the mids
    double high_base;  // high-band decay base: below 1 the highs die sooner
    double scattering; // share of each early reflection's energy smeared into a noise burst
    double distance;   // source-listener distance in critical distances; the early/late balance
    double high_pass;  // corner of the final high-pass, Hz
    double volume_factor;
    bool plate;     // no geometry: a dispersive plate whose low bands arrive later
    bool open_air;  // no ceiling, and a floor that hardly reflects
};

// The 28 room types, indexed by character - 1.
extern const std::array<RoomType, 28> room_types;

// The room type of a character, or nullptr when the character selects the generic response.
const RoomType* room_type(std::uint64_t character) noexcept;

}  // namespace korvane_core::reverb
