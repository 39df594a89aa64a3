#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvane_core/midi/event.hpp"
#include "korvane_core/params/params.hpp"

namespace korvane_core::stream {
class Engine;
}

namespace korvane_core::stream::dynamics {

// How loud a sound plays each MIDI velocity: 128 levels in dB relative to velocity 127.
// Entry 127 is 0, entries never decrease with velocity and entry 0 equals entry 1.
// Immutable once made and shared by the cache and every engine that uses it.
struct Levels {
    std::array<double, 128> level{};
};

// Builds a private engine for measuring: the plucked-string engine in the program, a test
// engine in tests. It must return a complete engine without any user interaction.
using EngineFactory =
    std::function<std::unique_ptr<Engine>(const params::Params& knobs, double rate, std::uint64_t seed)>;

// The velocities measured; everything between them is interpolated.
inline constexpr std::array<int, 9> POINTS = {1, 12, 24, 40, 56, 72, 88, 108, 127};

// The memory cache holds at most this many tables; the next new key empties it first.
inline constexpr std::size_t MEMORY_CACHE_LIMIT = 64;

// The table for a sound: from the memory cache, from its cache file, or measured (several
// seconds on three threads) and then kept in both.
std::shared_ptr<const Levels> levels_for(const params::Params& knobs, double rate, std::uint64_t seed,
                                         const EngineFactory& build);

// Measures a neutral knob set on three keys and returns the 128 levels.
std::array<double, 128> measure(const params::Params& neutral, double rate, std::uint64_t seed,
                                const EngineFactory& build);

// The version of how the strings' levels are measured. Raise it with any change that alters a bit
// of a table: the take, the reading of its levels, or the sound of the engine measured. Files
// measured otherwise are then no longer found, while an update that measures alike finds them.
inline constexpr std::uint64_t COMPUTATION = 1;

// The path of the cache file for a key text; nothing when there is no cache folder. The folder
// is not created here.
std::optional<std::filesystem::path> kept_file(std::string_view key);

// --- The steps above, each on its own, so they can be checked one by one. The piano engine
// measures its own sounds with the same steps, its own engines and its own cache.

// A process-wide memory cache of tables by key text, at most MEMORY_CACHE_LIMIT of them: an
// insert that finds it full empties it first. Any thread; one lock, held only briefly.
class LevelsCache {
public:
    std::shared_ptr<const Levels> find(std::string_view key);
    // Replaces an entry of the same key (another build measured it meanwhile: the same table).
    void insert(const std::string& key, std::shared_ptr<const Levels> table);
    std::size_t size();

private:
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<const Levels>, std::less<>> tables_;
};

// The table for `key`: from `memory`, else from the cache file `file()` names when its content
// is accepted, else `measure()`d and then kept in that file (when there is one) and in `memory`.
// A memory hit touches no file; file errors only cost a measurement.
std::shared_ptr<const Levels> kept_levels(LevelsCache& memory, const std::string& key,
                                          const std::function<std::optional<std::filesystem::path>()>& file,
                                          const std::function<std::array<double, 128>()>& measure);

// The cache file name of a key text measured by version `computation` of a measurement on a
// machine of `arithmetic` (korvane_base::cache_files::kept_name with ".levels"): named for what
// the table holds, not for the program's build.
std::string kept_name(std::string_view key, std::uint64_t computation, std::string_view arithmetic);

// This machine's arithmetic (korvane_base::cache_files::arithmetic), worked out once.
const std::string& arithmetic();

// One key's measuring take: the nine measuring velocities in turn, each held 0.45 s, 0.8 s apart.
std::vector<midi::Event> script(int key);

// Builds a private engine for the measurement of `key`; called on that key's measuring thread,
// before the key's take (script(key)) plays.
using KeyEngine = std::function<std::unique_ptr<Engine>(int key)>;

// Plays the take of each key on its own thread (on the calling thread when none can start) with
// an engine from `build`, dry (any room is taken away), and combines the three keys' levels.
// An engine that cannot be made or a measurement that throws stops the program.
std::array<double, 128> measure_keys(const std::array<int, 3>& keys, double rate, const KeyEngine& build);

// The knob set with everything reset that only scales or colours the sound after the strings
// (reverb, equaliser, gain, amplifier and cabinet, dynamics) and the random or noisy extras,
// so that sounds differing only in those share one measurement.
params::Params neutral(const params::Params& knobs);

// The cache key: the neutral set's diagnostic text, "|", the rate, "|", the seed.
std::string key_text(const params::Params& neutral, double rate, std::uint64_t seed);

// The three keys measured: the lowest open string, an octave and two octaves up, each kept
// within the piano range 21 to 108.
std::array<int, 3> measured_keys(const params::Params& knobs);

// The nine note levels (dB, relative to nothing in particular) of one key's measuring take.
std::array<double, 9> note_levels(std::span<const float> left, std::span<const float> right, double rate);

// The per-key note levels combined, made monotone and interpolated to 128 velocities.
std::array<double, 128> combine(const std::array<std::array<double, 9>, 3>& keys);

// The table of a cache file's content when the file is accepted for this key: right length,
// first line equal to the key, and a table that keeps the invariants of `Levels` (finite,
// entry 127 equal to 0, never decreasing, entry 0 equal to entry 1).
std::optional<std::array<double, 128>> accepted_file(std::string_view content, std::string_view key);

// Tables held by the memory cache right now.
std::size_t memory_cache_size();

// The per-velocity gains that stretch or squeeze a measured loudness range to the `dynamics`
// knob: with T = `dynamics` kept within 6 to 60 dB and R the measured distance from velocity 1
// to 127 (at least 1 dB), velocity v plays at 10^(level[v] (T / R - 1) / 20), so velocity 127
// keeps its level and velocity 1 lands T dB below it.
std::array<float, 128> velocity_gains(const Levels& levels, double dynamics) noexcept;

}  // namespace korvane_core::stream::dynamics
