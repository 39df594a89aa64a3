#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "korvane/clips/clip_control.hpp"
#include "korvane/clips/clip_engine.hpp"
#include "korvane/compare/set.hpp"

// Makes one piece ready to hear: every audio version decoded, brought to the output's rate and,
// unless switched off, matched in loudness, so that switching compares sound and not level;
// then the clip engine that plays them and the controls the screen steers it with. Runs on the
// compare command's thread, which it blocks until every version is decoded; it holds every
// version whole in memory, once, at the output's rate (each file is converted as it is read),
// and keeps nothing between calls.
namespace korvane::compare {

inline constexpr std::size_t OVERVIEW_COLUMNS = 600;
// The level (RMS of both channels) of each of 600 equal slices of the piece.
using Overview = std::array<float, OVERVIEW_COLUMNS>;

// The matched level every version lands on, in dB A-weighted, and the ceiling the loudest
// matched peak is then brought to (-1 dBFS).
inline constexpr double MATCH_LEVEL_DB = -26.0;
inline constexpr double PEAK_CEILING = 0.8912509381337456;

// The sample rates a version may state. Converting to the output's rate makes a version
// output rate / file rate times as long, so a stated rate far below any real one (a damaged or
// hostile header: 1 Hz makes a 19 kB file gigabytes long) must not reach the conversion; the
// bounds are those of real recordings, telephone speech to eight times 96 kHz.
inline constexpr std::uint32_t LOWEST_FILE_RATE = 8000;
inline constexpr std::uint32_t HIGHEST_FILE_RATE = 768000;

struct Loaded {
    std::vector<Overview> overviews;            // one per version, in the set's order
    std::unique_ptr<clips::ClipEngine> engine;  // clip i is version i; for the player
    clips::ClipControl control;                 // shared with `engine`
    std::vector<double> levels;                 // dB that matching moved each version; 0 for MIDI
};

// The piece loaded at `rate` Hz, matched when `level_match`. The MIDI version (its path equal to
// the set's MIDI file) is not decoded: it gets a silent clip, an overview of all the audio
// versions together and a level change of 0. Every version plays over the shortest one's
// length, followed by half a second of silence. Fails with the first decoding error
// ("{path}: {reason}"), "{path}: the file states a sample rate of {rate} Hz, outside the 8000 to
// 768000 Hz that compare takes" (before its samples are read), "{path}: it is too long to hold
// in memory" for a version the memory the system gives cannot hold (and "{piece}: …" when the
// rest of the piece cannot be), "{path}: it holds no audio" for the first version without a
// frame at the output's rate, or "{piece}: no audio file to compare" for a piece of its MIDI
// version alone. A version holding a pipe's bytes (`Version::held`) is decoded from them; any
// other pipe is read as it comes. Paths and names in the texts show control characters as U+FFFD.
std::expected<Loaded, std::string> load(const Set& set, double rate, bool level_match);

}  // namespace korvane::compare
