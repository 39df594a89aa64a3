#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvane_core/stream/dynamics.hpp"
#include "piano_engine/params/params.hpp"
#include "piano_engine/render/quality.hpp"

// How loud the piano's own strikes come out at each velocity, so that the knob `dynamics` can
// pin the range between the softest and the hardest strike. The piano is measured struck (never
// plucked), dry and before its output gain, on three keys, each on its own thread.
//
// Threads: called from an engine's construction on the building thread, any number of builds at
// once. levels_for takes the process-wide memory cache's lock twice at most and never while
// measuring or touching files; it allocates (a table, the key text, the measuring engines). A
// measurement builds three private engines and plays about 7.5 s on each, the strikes of each
// prepared by that engine's four look-ahead workers: up to fifteen threads for a few tenths of a
// second.
namespace piano_engine::stream::dynamics {

// 128 levels in dB by MIDI velocity, relative to velocity 127; shared by the memory cache and
// the engines that use it.
using korvane_core::stream::dynamics::Levels;

// The keys measured (MIDI notes): low, middle and high on the keyboard.
inline constexpr std::array<int, 3> KEYS = {36, 60, 84};

// The name of the folder of cache files below the cache root.
inline constexpr std::string_view FOLDER = "belmire-dynamics";

// The knob set with the 20 knobs that act only after the strings (the room, the levels, the
// equaliser, `presence`) and `dynamics` itself back at their defaults: sounds differing only in
// those share one measurement, and the measuring engines never measure in turn.
params::Params measuring_knobs(const params::Params& knobs);

// Everything a measurement depends on: the measuring knob set's text, "|", the rate as the
// shortest decimal, "|", the quality's name, "|", the seed.
std::string key_text(const params::Params& measuring, double rate, render::QualityLevel quality, std::uint64_t seed);

// Plays the measuring take on the keys of KEYS with private engines of the measuring knob set
// (struck, no room, no output gain), each engine told of its take's strikes before it plays, and
// returns the 128 levels of a Levels.
std::array<double, 128> measure(const params::Params& measuring, double rate, render::QualityLevel quality,
                                std::uint64_t seed);

// The version of how the piano's levels are measured. The levels are read from the engine's own
// strikes, so raise it with any change that alters a bit of a table: the take, the reading of its
// levels, or a sample of the struck piano (its strikes, voices, body, strings or level law).
// Files measured otherwise are then no longer found, while an update that measures alike, or a
// new build of the same code, finds its users' files again.
inline constexpr std::uint64_t COMPUTATION = 1;

// The cache file of a key text inside `root` (the per-user cache root): FOLDER, then the name
// of the key measured by `computation` on a machine of `arithmetic` (the 16 hex digits of
// korvane_base::cache_files::kept_name and ".levels"). Nothing is created here.
std::filesystem::path kept_file(std::string_view key, const std::filesystem::path& root,
                                std::uint64_t computation = COMPUTATION,
                                std::string_view arithmetic = korvane_core::stream::dynamics::arithmetic());

// The levels of a knob set whose `dynamics` is above 0: from the memory cache, from the cache
// file when its table is whole and sound, or measured and then kept in both.
std::shared_ptr<const Levels> levels_for(const params::Params& knobs, double rate, render::QualityLevel quality,
                                         std::uint64_t seed);

// Tables the piano's memory cache holds right now.
std::size_t memory_cache_size();

}  // namespace piano_engine::stream::dynamics
