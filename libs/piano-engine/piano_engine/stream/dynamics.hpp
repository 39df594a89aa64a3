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

// The cache file of a key text inside `root` (the per-user cache root): FOLDER, then the name
// hash's 16 hex digits and ".levels". Nothing when the running program's file cannot be
// examined. Nothing is created here.
std::optional<std::filesystem::path> kept_file(std::string_view key, const std::filesystem::path& root);

// The levels of a knob set whose `dynamics` is above 0: from the memory cache, from the cache
// file when its table is whole and sound, or measured and then kept in both.
std::shared_ptr<const Levels> levels_for(const params::Params& knobs, double rate, render::QualityLevel quality,
                                         std::uint64_t seed);

// Tables the piano's memory cache holds right now.
std::size_t memory_cache_size();

}  // namespace piano_engine::stream::dynamics
