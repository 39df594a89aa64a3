#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane_core/reverb/reverb_settings.hpp"

// A room's impulse responses kept from one run of the program to the next in the per-user cache
// folder, under its rules (see korvane_base/cache_files.hpp): synthesising a large hall costs a
// good part of a short render, and the same rooms come back run after run. A file is named by
// what it holds (the settings that shape the responses, the rate, the seed and the version of
// their computation), holds that key whole, and is taken only when every byte of it checks out;
// anything else is synthesised again and the file written over.
//
// Threads: engine-building threads, several at a time (reverb::irs); blocking file calls;
// allocates.
namespace korvane_core::reverb::kept_irs {

// The name of the folder of room files below the cache root.
inline constexpr std::string_view FOLDER = "korvane-room";

// The room files kept at most, in bytes, newest first: a large hall is some megabytes, and every
// setting of the reverb knobs ever heard would otherwise stay on the disk for good.
inline constexpr std::uint64_t BUDGET = std::uint64_t{256} << 20;

// Raised whenever the synthesis in generic.cpp, room_model.cpp, band_noise.cpp or the room table
// changes what it computes: files of an older computation then go unread.
inline constexpr int COMPUTATION = 1;

// The key line of a room: the computation's version, every setting that shapes the responses
// (not the amount, which only sets the wet level) in shortest round-trip form, the rate, the
// seed, and the libraries and processor features whose rounding the responses carry.
std::string key(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed);

// The file's bytes, sealed by korvane_base::cache_files::sealed around: the response count and
// their common length (64-bit each, little-endian), then each response's samples (32-bit floats).
std::vector<std::uint8_t> content(std::string_view key, const std::vector<std::vector<float>>& responses);

// The responses of a file's content when it is whole and this very room's: its key line is `key`,
// its hash matches, it holds `count` responses of one length from 1 to `longest` samples and
// nothing more, and every sample is finite.
std::optional<std::vector<std::vector<float>>> accepted(std::string_view content, std::string_view key,
                                                        std::size_t count, std::size_t longest);

// The file of a key inside `root` (the per-user cache root): FOLDER, then the key's content name
// with ".room". Nothing is created.
std::filesystem::path kept_file(std::string_view key, const std::filesystem::path& root);

// The responses kept for `key` when accepted: `count` responses of at most `longest` samples.
// Nothing without a cache root, or with BELMIRE_NO_CACHE set (then no file or folder is
// touched).
std::optional<std::vector<std::vector<float>>> read(std::string_view key, std::size_t count, std::size_t longest);

// Keeps the responses in the key's file, whole and atomically, then removes the oldest room files
// past BUDGET; failures only leave it unwritten. Nothing with BELMIRE_NO_CACHE set.
void write(std::string_view key, const std::vector<std::vector<float>>& responses);

}  // namespace korvane_core::reverb::kept_irs
