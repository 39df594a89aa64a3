#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "piano_engine/model/partial.hpp"

// Keeps modal responses on disk so that an engine built again with the same knobs skips the
// summing. Called while an engine is built; several engines and processes may share the cache.
namespace piano_engine::dsp {

// FNV-1a 64 over n, the rate's bits and each mode's frequency, amplitude, decay and phase (all
// little-endian); the damper decay plays no part in a body response, so it is left out.
std::uint64_t modal_key(std::span<const model::Partial> modes, std::size_t n, double rate) noexcept;

// The version of how modal_ir sums its modes. Raise it with any change that alters a bit of a
// response: files summed otherwise are then no longer found, while an update that sums alike
// finds its users' files again.
inline constexpr std::uint64_t MODAL_COMPUTATION = 1;

// This machine's arithmetic (korvane_base::cache_files::arithmetic), worked out once: the C
// library picks its sines and exponentials by the processor's features.
const std::string& modal_arithmetic();

// The file name of a response whose modal_key is `key`, summed by version `computation` on a
// machine of `arithmetic`: korvane_base::cache_files::kept_name over the key's 16 lowercase hex
// digits, with ".bin". Named for what the file holds, never for the program's build.
std::string modal_cache_name(std::uint64_t key, std::uint64_t computation, std::string_view arithmetic);

// "<cache root>/belmire_ir_cache/" and the modal_cache_name of this version on this machine;
// nothing without a cache root.
std::optional<std::filesystem::path> modal_cache_file(std::span<const model::Partial> modes, std::size_t n, double rate);

// modal_ir(modes, n, rate), read from the cache when it holds exactly n finite values and
// written there (whole and atomically) otherwise. With BELMIRE_NO_CACHE set, even empty, no file
// or folder is touched. Cache failures only leave the cache unfilled.
std::vector<double> modal_ir_cached(std::span<const model::Partial> modes, std::size_t n, double rate);

}  // namespace piano_engine::dsp
