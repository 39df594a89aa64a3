#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "piano_engine/model/model.hpp"
#include "piano_engine/stream/synth/sound/level.hpp"

// The parts of a sound that take long to make, kept from one run of the program to the next in
// the per-user cache folder beside the dynamics levels, under the same rules (see
// korvane_base/cache_files.hpp): the body's two impulse responses and the level law. A file is
// named by what it holds, the sound's key and the version of the computation that made it (not by
// the program's build, so that an update which computes them the same way keeps its users' files),
// holds both whole, and is taken only when every byte of it checks out; anything else is made again
// and the file written over. The name and the key line also carry the machine's arithmetic
// (korvane_base::cache_files::arithmetic: the FFT and C libraries' versions and the processor
// features that choose their rounding), so that a cache folder shared with a machine that rounds
// otherwise never hands this one the other's parts.
//
// Threads: a sound's construction, on its building thread; blocking file calls; allocates.
namespace piano_engine::stream::synth::kept_sound {

// The name of the folder of sound files below the cache root.
inline constexpr std::string_view FOLDER = "belmire-sound";

// The version of how the body responses and the level law are computed. Raise it with any change
// that alters a bit of either (the body model, the level measurement, the FFT they go through, the
// note model they read): files made by another version are then neither found nor accepted.
inline constexpr std::uint32_t COMPUTATION = 1;

// This machine's arithmetic text, worked out once.
const std::string& arithmetic();

struct Kept {
    std::array<std::vector<float>, 2> body;
    std::optional<std::array<LawRow, model::KEYS>> level_law;
    friend bool operator==(const Kept&, const Kept&) = default;
};

// The file's bytes: the key, the computation's version and the arithmetic
// ("<key>|computation <n>|<arithmetic>"), a line feed,
// then little-endian: the two responses' lengths (64-bit
// each), a byte 1 with a level law or 0 without, the responses' samples (32-bit floats), the law's
// 88 x 5 levels (64-bit floats) when it has one, and a SipHash-1-3 (keys 0) of everything before it.
std::vector<std::uint8_t> content(std::string_view key, const Kept& kept, std::uint32_t computation = COMPUTATION,
                                  std::string_view arithmetic = kept_sound::arithmetic());

// What a file's content holds when it is whole and this very sound's: its key line is `key` with
// `computation` and `arithmetic`, its length fits its own counts, its hash matches, every number is finite, and it
// has a level law exactly when `with_law`.
std::optional<Kept> accepted(std::string_view content, std::string_view key, bool with_law,
                             std::uint32_t computation = COMPUTATION, std::string_view arithmetic = kept_sound::arithmetic());

// The file of a key inside `root` (the per-user cache root): FOLDER, then the content name
// (korvane_base::cache_files::content_name) of the key line with ".sound". Nothing is created.
std::filesystem::path kept_file(std::string_view key, const std::filesystem::path& root,
                                std::uint32_t computation = COMPUTATION, std::string_view arithmetic = kept_sound::arithmetic());

// The kept parts of `key` from its file under the cache root, when accepted. Nothing without a
// cache root, or with BELMIRE_NO_CACHE set (then no file or folder is touched).
std::optional<Kept> read(std::string_view key, bool with_law);

// Keeps the parts in the key's file, whole and atomically; failures only leave it unwritten.
// Nothing with BELMIRE_NO_CACHE set.
void write(std::string_view key, const Kept& kept);

}  // namespace piano_engine::stream::synth::kept_sound
