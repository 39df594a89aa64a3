#pragma once
#include <array>
#include <cstddef>
#include <string_view>

namespace orvik {

// One knob of the amplifier and cabinet: name, help for the user, range and default.
struct AmpKnob {
    std::string_view name;
    std::string_view help;
    double min;
    double max;
    double default_value;
};

// The amplifier's knobs in the order its trim key spells them. These rows are the only copy:
// the main knob table takes its amplifier and cabinet rows from here. Constant data.
inline constexpr std::size_t AMP_KNOB_COUNT = 22;
inline constexpr std::array<AmpKnob, AMP_KNOB_COUNT> AMP_KNOBS = {{
    {"amp_on",
     "Turns the amplifier and cabinet on (1) or off (0).",
     0.0, 1.0, 0.0},
    {"amp_voice",
     "The amplifier circuit: 0 Clean, 1 Warm combo, 2 Crunch, 3 High gain, 4 Bass tube, 5 Bass clean.",
     0.0, 5.0, 0.0},
    {"amp_gain",
     "The preamplifier gain.",
     0.0, 10.0, 5.0},
    {"amp_bass",
     "The tone stack's bass control.",
     0.0, 10.0, 5.0},
    {"amp_middle",
     "The tone stack's middle control.",
     0.0, 10.0, 5.0},
    {"amp_treble",
     "The tone stack's treble control.",
     0.0, 10.0, 5.0},
    {"amp_presence",
     "Eases the power amplifier's feedback in the highs.",
     0.0, 10.0, 5.0},
    {"amp_resonance",
     "Eases the power amplifier's feedback in the lows.",
     0.0, 10.0, 5.0},
    {"amp_master",
     "The master volume before the power amplifier.",
     0.0, 10.0, 5.0},
    {"amp_sag",
     "The rectifier: 0 silicon diodes, 1 a soft valve rectifier that sags when played hard.",
     0.0, 1.0, 0.4},
    {"amp_bright",
     "The bright capacitor across the gain control.",
     0.0, 1.0, 0.0},
    {"amp_input",
     "The input impedance: 0 standard (1 megohm), 1 high (10 megohm).",
     0.0, 1.0, 0.0},
    {"amp_di",
     "The direct signal blended with the miked cabinet at equal loudness. 0 is all cabinet.",
     0.0, 1.0, 0.0},
    {"amp_level",
     "The amplifier's level on top of its matched loudness, in dB.",
     -24.0, 12.0, 0.0},
    {"amp_tight",
     "A low cut ahead of the amplifier, in Hz. 0 turns it off.",
     0.0, 1000.0, 0.0},
    {"cab_speakers",
     "The cabinet: 0 1x8, 1 1x10, 2 1x12, 3 2x10, 4 2x12, 5 4x10 bass, 6 4x12, 7 1x15 bass, 8 8x10 bass.",
     0.0, 8.0, 2.0},
    {"cab_size",
     "The size of the box against the usual one for its speakers.",
     0.6, 1.6, 1.0},
    {"cab_back",
     "The cabinet's back: 0 usual for the cabinet, 1 closed, 2 open, 3 ported.",
     0.0, 3.0, 0.0},
    {"cab_cone",
     "The speaker cone, from soft and damped (0) to stiff and light (1).",
     0.0, 1.0, 0.5},
    {"cab_mic",
     "The microphone: 0 dynamic, 1 ribbon, 2 condenser.",
     0.0, 2.0, 0.0},
    {"cab_mic_distance",
     "The microphone's distance from the grille, in cm.",
     1.0, 30.0, 3.0},
    {"cab_mic_place",
     "Where the microphone aims, from the cone's centre (0) to its edge (1).",
     0.0, 1.0, 0.3},
}};

// The row of an amplifier knob, for tables built at compile time; a name that is not one fails
// the build.
consteval const AmpKnob& amp_knob(std::string_view name) {
    for (const AmpKnob& k : AMP_KNOBS)
        if (k.name == name) return k;
    throw "not an amplifier knob";
}

}  // namespace orvik
