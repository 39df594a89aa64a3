#pragma once
#include <cstddef>
#include <optional>
#include <span>

// What tools/instrument-measures reads from one recorded or rendered note. The analysis takes a
// mono signal, its rate, the sample where the note starts and the note's MIDI key, so it applies
// to a render of ours and to a recording of a real instrument alike. It allocates and runs on the
// caller's thread; nothing here is meant for the audio path.
//
// The method, so that anyone can repeat it on a recording:
//  - Spectra are of Hann-windowed stretches, zero-padded to a power of two at least four times
//    the stretch; a peak's frequency is the parabola through the log magnitudes of its bin and
//    its two neighbours.
//  - f0 and stiffness: over 0.1-0.6 s after the onset, partial 1 is the highest peak within a
//    semitone of the key's equal-tempered pitch (A4 = 440 Hz). Partials 2..15 are searched in
//    turn, each within 0.3*f0 of n*f0*sqrt(1 + B*n^2) with B from the partials found so far, and
//    kept when their peak is within 70 dB of the strongest. B and f0 come from a least-squares
//    line through (n^2, (f_n/n)^2): the intercept is f0^2 and the slope f0^2*B. The cents error is
//    partial 1's frequency against the key's pitch.
//  - T60 of partials 1, 2, 3 and 5: 8192-sample frames every 1024 samples from 0.2 to 3 s; the
//    partial's level per frame is the largest bin within 0.15*f0 of its frequency. A line is
//    fitted to the levels in dB over the frames that stand at least 10 dB above that window's
//    noise (the median level between partials) and T60 is -60 dB over its slope. Fewer than
//    five such frames, or a level that does not fall, give no figure.
//  - Spectral centroid: the amplitude-weighted mean frequency above 20 Hz, of 0-0.1 s after the
//    onset and of 0.1 s centred on 1 s.
//  - Away-from-partials share: of the power above 20 Hz in a stretch, the part in bins more than
//    0.3*f0 from every partial n*f0*sqrt(1 + B*n^2) below the Nyquist frequency, for -10..+50 ms
//    around the onset (the attack) and for 60 ms from 0.5 s. Partials are those of the fit; when
//    no fit was possible, the key's pitch and B = 0.
//  - Level: the RMS of 0.1-0.6 s after the onset in dB re full scale, to set the other figures
//    against the note's loudness.
//  For a recording, take the onset as the first sample whose magnitude reaches a tenth of the
//  note's peak, less 2 ms, and play the note dry and held for at least 3 s.
namespace korvane_tools {

struct NoteMeasures {
    std::optional<double> f0;         // Hz, from the stiffness fit
    std::optional<double> cents;      // partial 1 against the key's pitch
    std::optional<double> stiffness;  // B
    int partials_found = 0;           // how many of partials 1..15 the fit used
    std::optional<double> t60[4];     // partials 1, 2, 3, 5, seconds
    double centroid_attack = 0;       // Hz, 0-0.1 s
    double centroid_1s = 0;           // Hz, around 1 s
    double away_attack = 0;           // share, -10..+50 ms
    double away_half_second = 0;      // share, 0.5..0.56 s
    double level_db = -400;           // RMS of 0.1-0.6 s, dB re full scale
};

// The measures of a note that starts at sample `onset` of `mono`, recorded at `rate`, for MIDI
// key `key`. Parts of the note the signal does not reach count as silence.
NoteMeasures measure_note(std::span<const double> mono, double rate, std::size_t onset, int key);

// The equal-tempered pitch of a MIDI key, A4 = 440 Hz.
double key_pitch(int key);

}  // namespace korvane_tools
