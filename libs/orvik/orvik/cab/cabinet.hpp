#pragma once
#include <array>
#include <complex>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/circuit/netlist.hpp"

namespace orvik::cab {

// One row of per-speaker constants: the loudspeakers a cab_speakers value selects.
struct SpeakerRow {
    std::string_view name;
    unsigned speakers;     // identical speakers, laid out in a grid
    double cone_radius;    // m
    double coil_radius;    // m, the cone's neck at the voice coil
    double cap_radius;     // m, the dust cap
    double cone_depth;     // m, rim to neck
    double resonance_hz;
    double q_mech;
    double q_elec;
    double breakup_hz;     // scale of the cone's bending-wave frequency
    double cap_hz;         // scale of the dust-cap resonance
    double spacing;        // m, centre to centre
    unsigned columns;      // speakers per row of the grid
    unsigned back_default; // 1 closed, 2 open
    double box_depth;      // m, inside
    double box_stiffness;  // the enclosed air against the suspension
    double impedance;      // ohms, nominal
};

// The nine rows, in cab_speakers order: 1x8, 1x10, 1x12, 2x10, 2x12, 4x10 bass, 4x12,
// 1x15 bass, 8x10 bass.
extern const std::array<SpeakerRow, 9> kSpeakerRows;

// The loudspeaker cabinet and the microphone in front of it, from which the cabinet's impulse
// response is synthesised. A plain value, built off the audio thread; the response functions are
// pure apart from their process-wide caches and may run on any thread at once.
struct Cabinet {
    unsigned speakers = 1;
    unsigned columns = 1;
    double spacing = 0.0;
    double cone_radius = 0.13;
    double coil_radius = 0.022;
    double cap_radius = 0.037;
    double cone_depth = 0.05;
    double resonance_hz = 80.0;
    double q_mech = 8.0;
    double q_elec = 0.8;
    double impedance = 8.0;
    double breakup_hz = 400.0;
    double cap_hz = 5000.0;
    unsigned back_default = 2;
    double box_depth = 0.24;
    double box_stiffness = 0.0;
    unsigned back = 2;            // 1 closed, 2 open, 3 ported
    double size = 1.0;            // box volume factor; dimensions scale with its cube root
    double cone = 0.5;            // 0..1, sets the cone's bending-wave and cap defaults
    unsigned mic = 0;             // 0 dynamic cardioid, 1 ribbon figure-of-eight, 2 condenser
    double mic_distance = 1.0;    // cm
    double mic_place = 0.3;       // offset toward the first cone's rim, share of its radius
    bool voltage_drive = false;   // include the voice coil's electrical impedance

    // The description the seven cab_ knobs select. The amplifier's circuit models the speaker's
    // electrical side itself, so voltage drive is off.
    static Cabinet from_knobs(const circuit::KnobLookup& knob);

    // A row's constants with the given knob fields.
    static Cabinet from_row(const SpeakerRow& row, unsigned back, double size, double cone, unsigned mic,
                            double mic_distance, double mic_place, bool voltage_drive);

    // The complex response of the speakers in the box as the microphone hears it, for the bins
    // k * rate / n, k = 0..n/2. `full` adds the box's air modes and the first cone's break-up
    // modes. Reads ORVIK_CAB for its tuning values.
    std::vector<std::complex<double>> spectrum(double rate, std::size_t n, bool full) const;

    // n samples of the cabinet's impulse response at the rate: the full spectrum, equalised by the
    // correction that brings the reference cabinet to the target curve, made causal, its last
    // quarter faded and its level set to unit mean gain over 500 Hz to 2 kHz. Cached per process.
    std::vector<double> impulse_response(double rate, std::size_t n) const;

    // The same response computed afresh, bypassing the cache (and not storing into it).
    std::vector<double> synthesise(double rate, std::size_t n) const;
};

// The transform length a response of n samples is synthesised at: the smallest power of two
// not below 2n, at least 4096.
std::size_t response_transform_length(std::size_t n);

// The cabinet the correction curve is fitted on: a closed 4x12 with voltage drive.
Cabinet reference_cabinet();

}  // namespace orvik::cab
