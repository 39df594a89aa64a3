#pragma once
// How fast the grand's partials die away, as the fitted voicing and ring tables hold it: the note
// model's two-stage decay rule at its default knobs (late rate, prompt factor by register,
// aftersound level by register), calibrated by register to the grand's known ring rows. These are
// the generator's own copies of the formulas, so that the documents stay put when the engine's
// code changes. `k` is the key index, MIDI note - 21.

#include <vector>

namespace korvane_tools::piano_tables {

// dB per second of a ring slope, per unit of amplitude decay rate (20 / ln 10).
inline constexpr double DB_PER_NEPER = 8.685889638065035;

// The ring's known rows: late slopes in dB per second of the first partials of A0, C4, C6, C8.
struct KnownRingRow {
    int k;
    std::vector<double> slopes;
};
const std::vector<KnownRingRow>& known_ring_rows();

// The rule's late (aftersound) rate per second of a partial at `f` Hz: a key-wide base that
// falls 60 dB over the register's ring time, plus a loss growing with f^2 that flattens above
// the register's high-frequency corner.
double rule_late_rate(double k, double f);

// The rule's prompt rate per second: the register's prompt factor on the base, and on the part
// of the frequency loss that the register weight leaves to it.
double rule_prompt_rate(double k, double f);

// The rule's aftersound level in dB (the default level plus the register's offset).
double rule_after_db(double k);

// The grand's late rate: the rule times a register calibration taken from the known ring rows,
// which ring longer than the rule in the bass and tenor and die faster in the top octave.
double late_rate(double k, double f);

// The grand's prompt rate: the rule's, quickened in the low bass where the known A0 row falls
// fast before its long ring.
double prompt_rate(double k, double f);

// The late rate of partial n (from 1) at `f` Hz as the fitted tables hold it: `late_rate` bent
// through the known ring rows, so the ring and voicing tables agree where both have a partial.
double measured_late_rate(double k, int n, double f);

// How many times faster partial n (from 1) of the low bass dies than the rule says, in both
// stages; 1 from the tenor up.
double bass_partial_quickening(double k, int n);

// The share, from 0 to 1, of the prompt stage's extra speed over the ring that the first
// partial keeps at key index k.
double fundamental_prompt_share(double k);

// The lift in dB of the first partial's aftersound level over the rule's at key index k.
double fundamental_after_lift(double k);

}  // namespace korvane_tools::piano_tables
