/*
 * Keeps the knob names of the slider panels in constant arrays and looks them up both ways, from
 * panel to knobs and from knob to panel. PANELS ties each array to a panel name and holds only
 * views of it, so what the functions return stays valid as long as the program runs. engine_groups
 * gives panel names rather than panels, and panel_knobs leads from such a name to its knobs.
 */
#include "korvane/live/panels.hpp"

#include <array>

namespace korvane::live {
namespace {

using Names = std::string_view;

constexpr Names PLUCK[] = {"pluck_point", "pluck_soft",  "pluck_vary",   "pluck_dynamics",
                           "pitch_glide", "vibrato_grow", "strum_spread", "strum_fall"};
constexpr Names STRING[] = {"string_count",     "string_low",    "string_third", "string_wound",
                            "string_scale",     "string_stiffness", "hand_position", "finger_noise"};
constexpr Names STRING_RING[] = {"string_sustain",    "string_hf",   "string_plain_sustain",
                                 "string_plain_hf",   "string_plain_knee", "string_life",
                                 "string_polar",      "string_double", "string_release"};
constexpr Names PIANO_TONE[] = {"pe_voicing",     "pe_strike",     "pe_hardness",      "pe_presence",
                                "pe_purity",      "pe_hf_ceiling", "pe_pluck_phase",   "pe_pluck_rise",
                                "pe_phase_scatter", "pe_velocity_curve"};
constexpr Names PIANO_RING[] = {"pe_sustain",      "pe_hf_sustain", "pe_hf_tilt",     "pe_beating",
                                "pe_prompt_ratio", "pe_aftersound", "pe_polarization"};
// The prefix does not tell the panel: "pe_" knobs are spread over three of them, so a knob's place
// is known only from these lists.
constexpr Names PICK_BODY[] = {"pe_residual", "pe_hammer_noise", "pe_pick_short", "pe_pick_tau",
                               "pe_pick_body", "pe_knock",       "pe_thump_air",  "pe_body_q",
                               "pe_body_vary", "pe_body",        "pe_body_low",   "pe_air_mode",
                               "pe_filter_q",  "pe_air_q"};
constexpr Names PICKUP[] = {"pickup_mix",   "pickup_point", "pickup_hz",    "pickup_q",
                            "pickup_width", "pickup_tone",  "pickup_level", "pickup_piezo_nf"};
constexpr Names BODY[] = {"body_mix", "body_size", "body_air", "body_top", "body_ring"};
constexpr Names BODY_TONE[] = {"body_bright", "body_radiate", "body_knock", "body_couple", "body_modes"};
constexpr Names AMP[] = {"amp_on",      "amp_voice",    "amp_gain",      "amp_master", "amp_level",
                         "amp_bass",    "amp_middle",   "amp_treble",    "amp_presence", "amp_resonance",
                         "amp_sag",     "amp_bright",   "amp_tight",     "amp_input",  "amp_di"};
constexpr Names CABINET[] = {"cab_speakers", "cab_size", "cab_back", "cab_cone",
                             "cab_mic",      "cab_mic_distance", "cab_mic_place"};
constexpr Names REVERB_OUTPUT[] = {"reverb_amount",     "reverb_decay", "reverb_size", "reverb_predelay",
                                   "reverb_brightness", "gain"};
constexpr Names EQ[] = {"eq_63", "eq_125", "eq_250", "eq_500", "eq_1k", "eq_2k", "eq_4k", "eq_8k"};
constexpr Names TOUCH[] = {"dynamic_range", "tuning"};

// The count is written out, so it has to change with the table: one entry too many does not
// compile, but one too few leaves an empty panel without a name at the end.
constexpr std::array<SliderPanel, 14> PANELS = {{
    {"Pluck", PLUCK},
    {"String", STRING},
    {"String ring", STRING_RING},
    {"Piano tone", PIANO_TONE},
    {"Piano ring", PIANO_RING},
    {"Pick & body", PICK_BODY},
    {"Pickup", PICKUP},
    {"Body", BODY},
    {"Body tone", BODY_TONE},
    {"Amp", AMP},
    {"Cabinet", CABINET},
    {"Reverb & output", REVERB_OUTPUT},
    {"EQ", EQ},
    {"Touch", TOUCH},
}};

}  // namespace

std::span<const SliderPanel> slider_panels() noexcept { return PANELS; }

// Walks the panels in order and stops at the first that lists the knob, so "eq_1k" is found in the
// thirteenth, "EQ". A knob listed twice would count for the earlier panel only.
std::optional<std::string_view> panel_of(std::string_view knob) noexcept {
    for (const SliderPanel& p : PANELS)
        for (std::string_view k : p.knobs)
            if (k == knob) return p.name;
    return std::nullopt;
}

// Names must match to the letter, case and spaces included. A misspelt one gives no error, just an
// empty list.
std::span<const std::string_view> panel_knobs(std::string_view name) noexcept {
    for (const SliderPanel& p : PANELS)
        if (p.name == name) return p.knobs;
    return {};
}

EngineGroups engine_groups(double engine) noexcept {
    // Static, since the returned span points into it after the call ends. Each name must be spelt
    // as in PANELS or panel_knobs finds nothing for it.
    static constexpr std::string_view STRING_GROUPS[] = {"Pluck", "String", "String ring", "Pickup", "Body", "Body tone"};
    static constexpr std::string_view PIANO_GROUPS[] = {"Pluck", "Piano tone", "Piano ring", "Pick & body"};
    // An engine of 0.49 gives the six string panels, 0.5 the four piano ones; "Pluck" is in both.
    // Amp, Cabinet, Reverb & output, EQ and Touch are in neither.
    if (engine < 0.5) return {"Strings & body", STRING_GROUPS};
    return {"Piano", PIANO_GROUPS};
}

}  // namespace korvane::live
