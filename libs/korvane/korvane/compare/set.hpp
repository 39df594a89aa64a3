#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// From the paths given to the compare command to the pieces a listener compares: each piece with
// its versions (one rendered file each) and, when one lies beside the renders, its MIDI file.
// Plain file-system work on the command's thread before any sound starts; nothing is decoded
// here. Paths stay as typed, or as the folder's path joined with an entry's name; texts made from
// file names carry U+FFFD where a name is not valid UTF-8.
namespace korvane::compare {

struct Version {
    std::string label;           // what the listener sees, e.g. "2 warm_room" or "3 MIDI out"
    std::filesystem::path path;  // the audio file; for the MIDI version, the MIDI file
    // A pipe's bytes, read once (`hold_pipes`) where the piece may be loaded again; null for a
    // file, which is read afresh at each load.
    std::shared_ptr<const std::string> held{};
};

// One piece. Versions keep the order of the files given, the MIDI version last.
struct Set {
    std::string name;  // "files" when the names did not group
    std::vector<Version> versions;
    std::optional<std::filesystem::path> midi;  // set once the MIDI version is added
};

// The name of the one piece made when the file names do not group into pieces.
inline constexpr const char* FALLBACK_NAME = "files";

// The audio files the paths name, in order: a folder gives its own regular files ending in .wav
// or .flac (any case), sorted by the bytes of their names; a file counts whatever it is called,
// since decoding tests it. Fails at the first path that is neither ("{path}: not found"), at a
// folder that cannot be listed ("{path}: {system's text}"), and when fewer than two files come
// together: "{path}: the folder holds no WAV or FLAC file" when a folder named gave none, else
// "give at least two audio files (or a folder holding them)".
std::expected<std::vector<std::filesystem::path>, std::string> collect(std::span<const std::filesystem::path> paths);

// The files as pieces by their names: a stem such as Nocturne_2_warm_room is the piece
// "Nocturne" and the version "2 warm_room" (the first all-digit part with a part on each side).
// When any name has no such part, or a piece would have one version only, every file forms the
// one piece "files", each labelled with its stem. Never fails.
std::vector<Set> group(std::span<const std::filesystem::path> files);

// The piece's MIDI file in its first version's folder: the .mid or .midi file named like the
// piece (ignoring ASCII case), else the folder's only MIDI file, else none. Any file-system
// error counts as no MIDI file.
std::optional<std::filesystem::path> find_midi(const Set& set);

// Reads each version that a pipe names (a FIFO, /dev/stdin, a shell's <(…)) into memory, once and
// within an audio file's bound, so that its piece can be loaded again: a pipe can be read only
// once. Fails with "{path}: {reason}" for the first that cannot be read.
std::expected<void, std::string> hold_pipes(std::vector<Set>& sets);

// Gives each piece whose MIDI file was found (`midis[i]` for `sets[i]`) its MIDI version, last,
// labelled "{position} MIDI out", when the MIDI output port was found; nothing otherwise.
void add_midi_versions(std::vector<Set>& sets, std::span<const std::optional<std::filesystem::path>> midis,
                       bool port_found);

// A path as the command writes it in its texts.
std::string shown(const std::filesystem::path& path);

// A path as a refusal names it: shown, and cut in the middle past a quote's bound (a name given
// on the command line may be as long as an argument can be).
std::string named(const std::filesystem::path& path);

}  // namespace korvane::compare
