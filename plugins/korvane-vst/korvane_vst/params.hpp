#pragma once
// The four parameters the instrument shows its host, their MIDI controllers, and the texts of the
// sustain pedal's value. Constant data and pure functions: any thread.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "korvane_vst/vst3/types.hpp"

namespace korvane_vst {

inline constexpr vst3::ParamID SUSTAIN_PEDAL = 0;
inline constexpr vst3::ParamID ALL_SOUND_OFF = 1;
inline constexpr vst3::ParamID ALL_NOTES_OFF = 2;
// Hidden and soundless: flipped after every edit in the editor so the host marks its project
// changed and records an undo step; the sound itself travels as the plug-in's state.
inline constexpr vst3::ParamID SOUND_EDITED = 3;

struct Parameter {
    vst3::ParamID id;
    std::string_view title;  // also the short title
    vst3::int32 step_count;
    vst3::int32 flags;
};

inline constexpr std::array<Parameter, 4> PARAMETERS{{
    {SUSTAIN_PEDAL, "Sustain pedal", 0, vst3::kCanAutomate},
    {ALL_SOUND_OFF, "All sound off", 1, vst3::kIsHidden},
    {ALL_NOTES_OFF, "All notes off", 1, vst3::kIsHidden},
    {SOUND_EDITED, "Sound edited", 1, vst3::kIsHidden},
}};

// The parameter a MIDI controller drives (the same on every channel): 64 sustain, 120 all sound
// off, 123 all notes off; nothing for the others.
std::optional<vst3::ParamID> controller_parameter(vst3::CtrlNumber controller) noexcept;

// The pedal's normalized value as a MIDI value, 0 to 127: held within 0..1 (NaN as 0), times
// 127, halves to the even neighbour.
std::string sustain_text(double normalized);

// A typed MIDI value (surrounding white space allowed, the words for infinity too) as the
// pedal's normalized value, held within 0..1; nothing for a text that is no number or reads as
// not-a-number, which would otherwise reach the host's automation.
std::optional<double> sustain_from_text(std::u16string_view text);

}  // namespace korvane_vst
