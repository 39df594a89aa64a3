#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvik/circuit/netlist.hpp"

namespace orvik {

class Amp;

// The loudness trim: every amplifier setting plays a fixed test phrase as loud as the dry
// instrument does. Measuring simulates the amplifier over 1.6 s of sound, so each setting's two
// gains are kept in a process-wide table and in one small file per setting under the per-user
// cache root ("orvik-trim").
//
// Everything here is called from Amp::make on engine-building threads, several at once. The
// tables' locks cover one look-up or one insertion, never a measurement or file work; the
// measurement runs on the calling thread and starts none. All of it allocates.

// The trim gain brings the amplifier's output to the phrase's own loudness; the direct gain
// brings the dry input to the loudness of the miked sound, so the direct blend changes the
// colour and not the level. A usable pair has both finite and above 0.
struct TrimPair {
    double trim_gain = 1.0;
    double direct_gain = 1.0;
    bool operator==(const TrimPair&) const = default;
};
bool usable(const TrimPair& pair) noexcept;

// The text that names everything the pair depends on: every amplifier knob but `amp_on` and
// `amp_level` in the amplifier table's order, `pickup_level` and the rate, numbers in their
// shortest exact form with a fraction ("5.0", "1e-5", "-0.0"), ending ";v0.1.0;trim2".
std::string trim_key(const circuit::KnobLookup& knob, double rate);

// The memory table: the pair kept under a key, and keeping one (which returns it).
std::optional<TrimPair> kept(std::string_view key);
TrimPair kept_trim(const std::string& key, TrimPair pair);

// The version of how a pair is measured. Raise it with any change that alters a bit of a pair:
// the phrase, the loudness measure, the bounds on the trim, or the sound of any amplifier
// setting. Files measured otherwise are then no longer found, while an update that measures
// alike finds its users' files again.
inline constexpr std::uint64_t TRIM_COMPUTATION = 1;

// This machine's arithmetic (korvane_base::cache_files::arithmetic), worked out once.
const std::string& trim_arithmetic();

// The file name of a key measured by version `computation` on a machine of `arithmetic`: the
// 16 hex digits of korvane_base::cache_files::kept_name, then ".trim". Named for what the pair
// holds, never for the program's build.
std::string trim_name(std::string_view key, std::uint64_t computation, std::string_view arithmetic);

// The file of a key: "orvik-trim/" and its trim_name (this version, this machine) under the
// cache root. Nothing without a cache root.
std::optional<std::filesystem::path> trim_file(std::string_view key);

// A file's content: the key, a line feed, then both gains as little-endian doubles.
std::vector<std::uint8_t> trim_content(std::string_view key, const TrimPair& pair);
// The pair in a file's content, when it holds exactly this key and a usable pair.
std::optional<TrimPair> read_trim(std::string_view content, std::string_view key);

// The test phrase at a rate: 1.6 s of 25 plucked notes (a chord, a run and a bass figure),
// made once per rate and process and shared read-only.
std::shared_ptr<const std::vector<double>> reference_phrase(double rate);
std::vector<double> make_phrase(double rate);

// The level below which the system counts sound as silence (-90 dBFS); the trim never raises the
// amplifier's own settled output with no input above it.
inline constexpr double kQuietLevel = 3.1622776601683795e-5;

// K-weighted mean-square level in dB, ungated; only differences of it are used.
double loudness(std::span<const double> samples, double rate);

// The pair for an amplifier just built (output and direct gain still 1): runs the phrase through
// copies of it, leaving it as it was. Nothing when the circuit gives no usable pair.
std::optional<TrimPair> measure_trim(const Amp& amp);

// The pair for the knobs: from memory, else from a file that passes every check, else measured
// (then kept in memory and written). Nothing when a measurement gives no usable pair, which is
// then kept nowhere. With `timing`, the "phrase" and "trim" times go to the standard error.
std::optional<TrimPair> trim_for(const circuit::KnobLookup& knob, double rate, const Amp& amp, bool timing);

}  // namespace orvik
