/*
 * Turns a speaker row plus a handful of settings into a complete Cabinet value. Both ways in, the
 * knob path and the fixed reference, go through from_row, which copies the row's constants field
 * by field and stores the settings beside them without checking them. Range limits are applied on
 * the knob path before that call, so a direct caller of from_row has to pass values already in
 * range.
 */
#include "orvik/cab/cabinet.hpp"

#include "orvik/knob_choice.hpp"

namespace orvik::cab {

// clang-format off
const std::array<SpeakerRow, 9> kSpeakerRows = {{
    // name        n  cone   coil   cap    depth res  qm qe    brk  cap   spacing cols back box   stiff imp
    {"1x8",        1, 0.084, 0.013, 0.025, 0.03, 110, 5, 0.75, 700, 7000, 0.0,  1, 2, 0.18, 0.0, 8},
    {"1x10",       1, 0.103, 0.019, 0.032, 0.04,  90, 5, 0.75, 550, 6000, 0.0,  1, 2, 0.18, 0.0, 8},
    {"1x12",       1, 0.13,  0.022, 0.037, 0.05,  80, 8, 0.8,  400, 5000, 0.0,  1, 2, 0.24, 0.0, 8},
    {"2x10",       2, 0.103, 0.019, 0.032, 0.04,  90, 5, 0.75, 550, 6000, 0.25, 2, 2, 0.18, 0.0, 8},
    {"2x12",       2, 0.13,  0.022, 0.037, 0.05,  80, 8, 0.8,  400, 5000, 0.31, 2, 2, 0.24, 0.0, 8},
    {"4x10 bass",  4, 0.103, 0.019, 0.032, 0.04,  60, 5, 0.5,  450, 6000, 0.25, 2, 1, 0.38, 1.2, 8},
    {"4x12",       4, 0.13,  0.022, 0.037, 0.05,  80, 8, 0.8,  400, 5000, 0.33, 2, 1, 0.36, 1.0, 16},
    {"1x15 bass",  1, 0.165, 0.038, 0.05,  0.08,  45, 6, 0.45, 280, 3500, 0.0,  1, 1, 0.4,  1.0, 8},
    {"8x10 bass",  8, 0.103, 0.019, 0.032, 0.04,  60, 5, 0.5,  450, 6000, 0.26, 2, 1, 0.4,  1.2, 4},
}};
// clang-format on

Cabinet Cabinet::from_row(const SpeakerRow& row, unsigned back, double size, double cone, unsigned mic,
                          double mic_distance, double mic_place, bool voltage_drive) {
    Cabinet c;
    c.speakers = row.speakers;
    c.columns = row.columns;
    c.spacing = row.spacing;
    c.cone_radius = row.cone_radius;
    c.coil_radius = row.coil_radius;
    c.cap_radius = row.cap_radius;
    c.cone_depth = row.cone_depth;
    c.resonance_hz = row.resonance_hz;
    c.q_mech = row.q_mech;
    c.q_elec = row.q_elec;
    c.impedance = row.impedance;
    c.breakup_hz = row.breakup_hz;
    c.cap_hz = row.cap_hz;
    c.back_default = row.back_default;
    c.box_depth = row.box_depth;
    c.box_stiffness = row.box_stiffness;
    // Zero means the row's own back: the 4x12 then gets 1 (closed), the 1x12 gets 2 (open). From
    // here on back is 1, 2 or 3 for knob-built cabinets.
    c.back = back == 0 ? row.back_default : back;
    c.size = size;
    c.cone = cone;
    c.mic = mic;
    c.mic_distance = mic_distance;
    c.mic_place = mic_place;
    c.voltage_drive = voltage_drive;
    return c;
}

Cabinet Cabinet::from_knobs(const circuit::KnobLookup& knob) {
    const SpeakerRow& row = kSpeakerRows[knob_choice(knob("cab_speakers"), kSpeakerRows.size() - 1)];
    return from_row(row, knob_choice(knob("cab_back"), 3), knob_clamp(knob("cab_size"), 0.6, 1.6),
                    knob_clamp(knob("cab_cone"), 0.0, 1.0), knob_choice(knob("cab_mic"), 2),
                    knob_clamp(knob("cab_mic_distance"), 1.0, 30.0), knob_clamp(knob("cab_mic_place"), 0.0, 1.0),
                    false);
}

Cabinet reference_cabinet() {
    // The constants are written out here instead of read from kSpeakerRows, so retuning the 4x12
    // row leaves the reference alone. Changing a number here shifts band_corrections, and with it
    // the correction applied to every cabinet.
    const SpeakerRow row{"reference", 4,    0.13, 0.022, 0.037, 0.05, 80, 8, 0.8, 400, 5000,
                         0.33,        2,    1,    0.36,  1.0,   16};
    return Cabinet::from_row(row, 1, 1.0, 0.5, 0, 1.0, 0.3, true);
}

}  // namespace orvik::cab
